#include "game_runtime/prepare_runtime.hpp"

#include <optional>

#include "java_downloader/java_downloader.hpp"
#include "java_locator/java_locator.hpp"
#include "log/debug_form.hpp"
#include "log/log.hpp"
#include "ui_events/ui_events.hpp"

namespace kestovane {
namespace {

constexpr std::string_view log_target = "kestovane::game_runtime";

// The runtime entries this build can use: the archives are made per operating system.
constexpr std::string_view runtime_operating_system = "linux";

struct Search {
  std::vector<std::filesystem::path> candidates;
  bool found_path = false;
  bool proper_version = false;
  bool downloaded = false;
};

// Tries the entries in order until one downloads and unpacks; the last failure, if any.
std::optional<LoaderError> download_first(Shell& shell, const LoaderConfiguration& config, Search& search) {
  std::optional<LoaderError> last_error;
  for (const auto& entry : config.runtime) {
    if (entry.operating_system != runtime_operating_system) continue;
    auto folder = download_runtime(shell, entry.url);
    if (!folder) {
      last_error = std::move(folder).error();
      continue;
    }
    log::info(log_target, "Downloaded runtime at: {}", debug_path(*folder));
    search.downloaded = true;
    return std::nullopt;
  }
  return last_error;
}

}  // namespace

std::expected<PreparedRuntime, LoaderError> prepare_runtime(Shell& shell, const LoaderConfiguration& config) {
  // A work folder left over is cleared at every start, not only before the next download.
  remove_unpack_leftovers();
  // Only whether the first search found anything counts; the second one picks the home.
  Search search;
  search.candidates = java_candidates();
  search.found_path = !search.candidates.empty();
  search.proper_version = find_java_runtime(search.candidates).has_value();

  if (!search.proper_version) {
    log::warn(log_target, "No Java Runtime found, downloading...");
    auto last_error = download_first(shell, config, search);
    if (!search.downloaded) {
      emit_progress(shell, "Runtime error: Could not download...", 0);
      if (last_error) return std::unexpected(std::move(*last_error));
    }
    search.candidates = java_candidates();
  }

  emit_progress(shell, "Locating runtime...", 100);
  log::info(log_target, "Locating runtime...");
  auto java_home = find_java_runtime(std::move(search.candidates));
  if (!java_home) {
    emit_progress(shell, "Runtime error: Could not find...", 0);
    log::error(log_target, "Could not find a valid Java Runtime... Found path: {}, Proper version: {}, Downloaded: {}",
               debug_flag(search.found_path), debug_flag(search.proper_version), debug_flag(search.downloaded));
    return std::unexpected(LoaderError::runtime_not_found());
  }

  auto jvm_library = find_jvm_library(*java_home);
  if (!jvm_library) {
    emit_progress(shell, "Runtime error: Could not find library...", 0);
    log::error(log_target, "Could not find a valid Java Runtime Library");
    return std::unexpected(LoaderError::runtime_library_not_found());
  }
  return PreparedRuntime{std::move(*java_home), std::move(*jvm_library)};
}

}  // namespace kestovane
