#pragma once

#include <filesystem>
#include <optional>

// The user's folders, as the XDG base directory rules give them.
namespace kestovane::platform {

// $HOME, when it is an absolute path.
std::optional<std::filesystem::path> profile_folder();

// Where per-user application data lives: $XDG_DATA_HOME, or ~/.local/share.
std::optional<std::filesystem::path> roaming_data_folder();

// Where per-user cached data lives: $XDG_CACHE_HOME, or ~/.cache.
std::optional<std::filesystem::path> local_data_folder();

}  // namespace kestovane::platform
