/*
 * Puts the Java VM library's folder, and the folder above it, in front of PATH. parent_of climbs
 * from the library path, join_path_entries prepends one folder at a time, and the result is
 * written back through the platform layer. Every failure is logged here.
 */
#include "main/path_variable.hpp"

#include "log/debug_form.hpp"
#include "log/log.hpp"
#include "platform/environment.hpp"

namespace kestovane {
namespace {

constexpr std::string_view log_target = "kestovane";

// The parent as the runtime step sees it: none for a path that has no folder above it.
std::optional<std::filesystem::path> parent_of(const std::filesystem::path& path) {
  std::filesystem::path trimmed = path;
  while (trimmed.has_relative_path() && !trimmed.has_filename()) trimmed = trimmed.parent_path();
  // The root "/" has no folder above it.
  if (!trimmed.has_relative_path()) return std::nullopt;
  return trimmed.parent_path();
}

}  // namespace

std::string join_path_entries(std::string_view existing, const std::filesystem::path& folder) {
  std::string joined = folder.native();
  joined += platform::path_list_separator;
  joined += existing;
  return joined;
}

std::optional<std::string> update_path_variable(const PreparedRuntime& runtime) {
  auto old_value = platform::environment_variable("PATH");
  if (!old_value) {
    log::error(log_target, "Failed to get PATH environment variable.");
    return std::nullopt;
  }

  auto lib_folder = parent_of(runtime.jvm_library);
  if (!lib_folder) {
    log::error(log_target, "Failed to find lib folder: {}", debug_path(runtime.jvm_library));
    // PATH stays as it was, and the old value is returned.
    return old_value;
  }
  log::info(log_target, "Found lib folder: {}", debug_path(*lib_folder));

  auto bin_folder = parent_of(*lib_folder);
  if (!bin_folder) {
    log::error(log_target, "Failed to find bin folder: {}", debug_path(*lib_folder));
    return old_value;
  }
  log::info(log_target, "Found bin folder: {}", debug_path(*bin_folder));

  // The library's folder goes in first and the folder above it in front of that. With library
  // "/j/lib/server/libjvm.so", old "/usr/bin" and a ':' separator, the result is
  // "/j/lib:/j/lib/server:/usr/bin".
  std::string new_value = join_path_entries(join_path_entries(*old_value, *lib_folder), *bin_folder);
  if (!platform::set_environment_variable("PATH", new_value)) {
    log::error(log_target, "Failed to set PATH environment variable.");
    return old_value;
  }
  return new_value;
}

}  // namespace kestovane
