#pragma once

#include <expected>
#include <filesystem>
#include <span>

#include "loader_error/causes.hpp"

namespace kestovane {

// Unpacks an in-memory tar.gz archive into `folder`, decompressing as it goes. No entry
// lands outside the folder: names with "..", absolute names, writing through a link on disk
// and links that lead out of the folder all fail the unpack. Files already there are
// replaced; ownership, ACLs and set-id bits are not restored.
std::expected<void, IoError> unpack_runtime_archive(std::span<const char> archive, const std::filesystem::path& folder);

}  // namespace kestovane
