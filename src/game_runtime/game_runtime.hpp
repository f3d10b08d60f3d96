#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "loader_error/loader_error.hpp"

namespace kestovane {

// Starts the Java VM from `jvm_library` in this process and bootstraps the game: the
// embedded class loader receives the game pack and constructs src.Jframe with
// `launcher_version`. Leaves the window alone; the VM is never destroyed.
std::expected<void, LoaderError> start_game_runtime(const std::filesystem::path& jvm_library, std::string_view class_path,
                                                    const std::vector<std::string>& jvm_arguments,
                                                    std::span<const std::uint8_t> game_pack, float launcher_version);

}  // namespace kestovane
