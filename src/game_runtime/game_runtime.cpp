/*
 * Starts the Java VM, then moves its thread attachment into bootstrap_game, which ends it. If
 * start_java_vm fails, TRY returns that error at once, before any bootstrap step runs.
 */
#include "game_runtime/game_runtime.hpp"

#include "game_runtime/game_bootstrap.hpp"
#include "game_runtime/java_vm.hpp"
#include "loader_error/try.hpp"

namespace kestovane {

std::expected<void, LoaderError> start_game_runtime(const std::filesystem::path& jvm_library, std::string_view class_path,
                                                    const std::vector<std::string>& jvm_arguments,
                                                    std::span<const std::uint8_t> game_pack, float launcher_version) {
  auto started = TRY(start_java_vm(jvm_library, class_path, jvm_arguments));
  return bootstrap_game(std::move(started.attachment), game_pack, launcher_version);
}

}  // namespace kestovane
