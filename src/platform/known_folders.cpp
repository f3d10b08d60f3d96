/*
 * Derives the user's folders from HOME, XDG_DATA_HOME and XDG_CACHE_HOME, each counted only when
 * set to a non-empty absolute path; the XDG ones fall back to a fixed folder below HOME.
 */
#include "platform/known_folders.hpp"

#include "platform/environment.hpp"

namespace kestovane::platform {
namespace {

std::optional<std::filesystem::path> absolute_variable(const char* name) {
  auto value = environment_variable(name);
  if (!value || value->empty()) return std::nullopt;
  std::filesystem::path path(*value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

// A relative XDG value is invalid and ignored, as the XDG rules say.
std::optional<std::filesystem::path> xdg_folder(const char* variable, const char* default_below_home) {
  if (auto folder = absolute_variable(variable)) return folder;
  auto home = profile_folder();
  if (!home) return std::nullopt;
  // E.g. HOME=/home/u with XDG_CACHE_HOME unset gives /home/u/.cache; without a usable HOME,
  // nothing.
  return *home / default_below_home;
}

}  // namespace

std::optional<std::filesystem::path> profile_folder() { return absolute_variable("HOME"); }

std::optional<std::filesystem::path> roaming_data_folder() { return xdg_folder("XDG_DATA_HOME", ".local/share"); }

std::optional<std::filesystem::path> local_data_folder() { return xdg_folder("XDG_CACHE_HOME", ".cache"); }

}  // namespace kestovane::platform
