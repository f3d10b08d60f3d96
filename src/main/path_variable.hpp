#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "game_runtime/prepare_runtime.hpp"

namespace kestovane {

// Puts the folder above the Java VM library's folder and that folder in front of the
// process's PATH. Returns the value set, the old value when a folder is missing or the
// system refuses the new one, or none when PATH cannot be read.
std::optional<std::string> update_path_variable(const PreparedRuntime& runtime);

// `folder`, the PATH separator, then `existing`, both unchanged.
std::string join_path_entries(std::string_view existing, const std::filesystem::path& folder);

}  // namespace kestovane
