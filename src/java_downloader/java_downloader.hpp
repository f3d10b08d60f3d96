#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "loader_error/loader_error.hpp"
#include "shell/shell.hpp"

namespace kestovane {

// Downloads the tar.gz runtime archive at `url` into memory, reporting the percentage, and
// unpacks it beside the runtime folder, into which its top-level entries move only once the
// whole archive is unpacked; returns the runtime folder's path.
std::expected<std::filesystem::path, LoaderError> download_runtime(Shell& shell, std::string_view url);

}  // namespace kestovane
