#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "loader_error/loader_error.hpp"
#include "shell/shell.hpp"

namespace kestovane {

// Downloads the tar.gz runtime archive at `url` into memory, reporting the percentage, and
// unpacks it in a work folder inside the runtime folder, from which its top-level entries
// move into the runtime folder only once the whole archive is unpacked; returns the runtime
// folder's path.
std::expected<std::filesystem::path, LoaderError> download_runtime(Shell& shell, std::string_view url);

// Removes the work folders that unpacks which ended early left, in the runtime folder and
// beside it; a folder of such a name that holds anything an unpack does not put there stays.
void remove_unpack_leftovers();

}  // namespace kestovane
