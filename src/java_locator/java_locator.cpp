/*
 * Looks for a Java 8 x64 runtime already on the machine. java_candidates gathers folders from the
 * launcher's runtime folder, JAVA_HOME, PATH and the system Java folder. find_java_runtime reads
 * each candidate's release through read_java_release and returns the first that reports 1.8.0 for
 * x64, and find_jvm_library then looks for libjvm.so under that home. The java_paths helpers
 * compare and split paths by their text, so spellings such as "/opt//jdk/" and "/opt/jdk" count as
 * one folder.
 */
#include "java_locator/java_locator.hpp"

#include <algorithm>
#include <array>
#include <variant>

#include <fmt/format.h>

#include "game_storage/game_storage.hpp"
#include "java_locator/path_names.hpp"
#include "log/debug_form.hpp"
#include "log/log.hpp"
#include "log/split.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/java_folders.hpp"

namespace kestovane {
namespace {

constexpr std::string_view log_target = "kestovane::java_locator";

// The launcher is a 64-bit program and can only load a 64-bit VM.
constexpr Architecture system_architecture = Architecture::X64;

// Case-sensitive: a folder named "JDK8" does not match.
bool names_java(std::string_view text) {
  return text.find("jdk") != std::string_view::npos || text.find("jre") != std::string_view::npos;
}

struct PathParts {
  bool absolute = false;
  bool leading_dot = false;
  std::vector<std::string> names;
};

// A path counts as absolute only when its text starts with '/'.
PathParts parts_of(const std::filesystem::path& path) {
  const std::string& text = path.native();
  PathParts parts;
  parts.absolute = text.starts_with('/');
  parts.leading_dot = text == "." || text.starts_with("./");
  for (std::string_view name : path_segments(text)) parts.names.emplace_back(name);
  return parts;
}

void append(std::vector<std::filesystem::path>& list, std::vector<std::filesystem::path> more) {
  list.insert(list.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

}  // namespace

namespace java_paths {

// The text itself, less its last name and the separators (and "." names) around it, so
// that the candidate stands as PATH wrote it.
std::optional<std::filesystem::path> parent_folder(const std::filesystem::path& path) {
  // A path whose text yields no names has no parent.
  if (parts_of(path).names.empty()) return std::nullopt;
  std::string_view text = path.native();
  // Strips trailing "/" and "/." repeatedly but keeps at least one character, so "/" stays "/";
  // "/opt/jdk/bin/." becomes "/opt/jdk/bin".
  auto trim_end = [](std::string_view& t) {
    while (t.size() > 1 && (t.ends_with('/') || t.ends_with("/."))) t.remove_suffix(t.ends_with('/') ? 1 : 2);
  };
  trim_end(text);
  // For "/opt/jdk//bin" the last '/' is at index 9, giving "/opt/jdk/", which trims to "/opt/jdk".
  std::size_t slash = text.rfind('/');
  // A single relative name such as "bin" has the empty path as its parent.
  if (slash == std::string_view::npos) return std::filesystem::path();
  std::string_view parent = text.substr(0, slash);
  trim_end(parent);
  // "/bin" leaves nothing before its slash, so its parent is the root.
  if (parent.empty()) return std::filesystem::path("/");
  return std::filesystem::path(std::string(parent));
}

// "/opt//jdk/" and "/opt/jdk" are the same folder, but "opt/jdk" differs from "/opt/jdk" because
// absoluteness must match too.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
  PathParts first = parts_of(a);
  PathParts second = parts_of(b);
  return first.absolute == second.absolute && first.names == second.names;
}

std::optional<std::string> file_name(const std::filesystem::path& path) {
  PathParts parts = parts_of(path);
  // A last name of ".." names no folder by itself, so it gives none.
  if (parts.names.empty() || parts.names.back() == "..") return std::nullopt;
  return lossy_utf8(parts.names.back());
}

std::string display(const std::filesystem::path& path) { return display_path(path); }

}  // namespace java_paths

// Any value other than X64 shows as "x86".
std::string_view architecture_display(Architecture architecture) {
  return architecture == Architecture::X64 ? "x64" : "x86";
}

std::string debug_java_release(const JavaRelease& release) {
  return fmt::format("JavaRelease {{ version: {}, operating_system: {}, architecture: {} }}",
                     debug_text(release.version), debug_text(release.operating_system),
                     release.architecture == Architecture::X64 ? "X64" : "X86");
}

namespace {

// Every folder of the walk whose name contains "jdk" or "jre", in walk order.
std::vector<std::filesystem::path> java_dirs_in(std::vector<platform::WalkItem> walk) {
  // Walk errors are logged and skipped, and only folders are kept; a path with no file name is
  // matched on its whole display text.
  std::vector<std::filesystem::path> folders;
  for (auto& item : walk) {
    if (auto* error = std::get_if<platform::WalkError>(&item)) {
      log::debug(log_target, "Error accessing directory: {}", display_text(error->text));
      continue;
    }
    auto& entry = std::get<platform::WalkEntry>(item);
    if (!entry.is_folder) continue;
    std::string name = java_paths::file_name(entry.path).value_or(java_paths::display(entry.path));
    if (names_java(name)) folders.push_back(std::move(entry.path));
  }
  return folders;
}

}  // namespace

std::vector<std::filesystem::path> java_candidates() {
  std::vector<std::filesystem::path> candidates;

  // The runtime folder is walked only if it exists; an error while checking counts as absent.
  if (auto runtime = runtime_directory()) {
    std::error_code error;
    if (std::filesystem::exists(*runtime, error)) {
      log::info(log_target, "Found game JRE runtime folder at {}", java_paths::display(*runtime));
      // An unpack's work folder may hold a runtime cut short, or one still being unpacked.
      append(candidates, java_dirs_in(platform::walk_folder(*runtime, is_runtime_unpack_name)));
    }
  }

  if (auto java_home = platform::environment_variable("JAVA_HOME")) {
    log::info(log_target, "Found JAVA_HOME at {}", display_text(*java_home));
    // JAVA_HOME is taken as written, neither checked nor walked.
    candidates.emplace_back(*java_home);
  }

  // Candidates from different sources may repeat; find_java_runtime simply takes the first that
  // passes.
  append(candidates, java_dirs_from_path());

  std::filesystem::path java_folder = platform::system_java_folder();
  log::debug(log_target, "Checking at PROGRAMFILES: {}", java_paths::display(java_folder));
  append(candidates, find_java_dirs(java_folder));
  return candidates;
}

// The test is on the whole entry, so "/opt/jdk/bin/tools" yields "/opt/jdk/bin". Repeats are
// judged by same_folder, and the first spelling seen is kept.
std::vector<std::filesystem::path> java_dirs_from_path() {
  std::vector<std::filesystem::path> folders;
  auto path_variable = platform::environment_variable("PATH");
  if (!path_variable) return folders;
  for (const auto& entry : split(*path_variable, platform::path_list_separator)) {
    if (!names_java(entry)) continue;
    auto parent = java_paths::parent_folder(entry);
    if (!parent) continue;
    auto same = [&](const std::filesystem::path& folder) { return java_paths::same_folder(folder, *parent); };
    if (std::ranges::any_of(folders, same)) continue;
    folders.push_back(std::move(*parent));
  }
  return folders;
}

std::vector<std::filesystem::path> find_java_dirs(std::filesystem::path root) {
  return java_dirs_in(platform::walk_folder(root));
}

// Candidates are tried in list order. A folder with no release, whether read or inferred, a
// version without "1.8.0" (such as "1.8.0_202" passes), or a non-x64 architecture moves on to the
// next.
std::optional<std::filesystem::path> find_java_runtime(std::vector<std::filesystem::path> candidates) {
  for (auto& candidate : candidates) {
    std::string shown = java_paths::display(candidate);
    log::debug(log_target, "Checking Java directory at {}", shown);
    auto release = read_java_release(candidate);
    if (!release) {
      log::debug(log_target, "No Java version found at {}", shown);
      continue;
    }
    log::debug(log_target, "Checking Java version at {}", shown);
    // An inferred release says "1.8" and so never passes: without a release file nothing
    // tells a Java 8 JRE from a folder that merely has "1.8" in its name.
    if (release->version.find("1.8.0") == std::string::npos) {
      log::debug(log_target, "Java 8 not found at {}", shown);
      continue;
    }
    log::debug(log_target, "Found Valid Java Version:{} - v: {}", shown, debug_java_release(*release));
    if (release->architecture == system_architecture) return std::move(candidate);
    log::debug(log_target, "Invalid Java Architecture: {} > {} for sys-arch: {}", shown,
               architecture_display(release->architecture), architecture_display(system_architecture));
  }
  return std::nullopt;
}

// Returns the first of the eight folders, in order, that holds libjvm.so; only existence is
// tested, and an error while checking counts as not found.
std::optional<std::filesystem::path> find_jvm_library(const std::filesystem::path& java_home) {
  // The six places of the Windows runtimes first, then where Linux Java 8 JDKs and newer
  // runtimes keep the library.
  static const std::array<std::filesystem::path, 8> library_folders{
      "bin/server", "bin/client", "jre/bin/server", "jre/bin/client", "lib/amd64/server",
      "Contents/Home/lib/server", "jre/lib/amd64/server", "lib/server",
  };
  for (const auto& relative : library_folders) {
    std::filesystem::path folder = java_home / relative;
    log::debug(log_target, "Checking for JVM library at {}", java_paths::display(folder));
    std::filesystem::path candidate = folder / "libjvm.so";
    std::error_code error;
    if (std::filesystem::exists(candidate, error)) {
      log::debug(log_target, "Found JVM library at {}", java_paths::display(candidate));
      return candidate;
    }
    log::debug(log_target, "JVM library not found at {}", java_paths::display(candidate));
  }
  return std::nullopt;
}

}  // namespace kestovane
