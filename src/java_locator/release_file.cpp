#include <algorithm>
#include <array>

#include "java_locator/java_locator.hpp"
#include "java_locator/path_names.hpp"
#include "loader_error/causes.hpp"
#include "log/debug_form.hpp"
#include "log/log.hpp"
#include "platform/files.hpp"

namespace kestovane {
namespace {

constexpr std::string_view log_target = "kestovane::java_locator";
// A release file is a few hundred bytes; an unpacked one may declare any size at all.
constexpr std::size_t max_release_file_size = std::size_t{1} << 20;

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// A line ends at "\n", without a "\r" just before it; a last piece is a line only when not empty.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    if (end == std::string_view::npos) {
      lines.push_back(text);
      break;
    }
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The text after the first "=" up to the next one, every double quote removed.
std::string value_of(std::string_view line) {
  std::string_view rest = line.substr(line.find('=') + 1);
  rest = rest.substr(0, rest.find('='));
  std::string value(rest);
  std::erase(value, '"');
  return value;
}

// Lower case for the ASCII letters only: the names it is tested for ("1.8", "open", "32",
// "x86") are ASCII, and no other letter lowers to one of theirs.
std::string ascii_lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return text;
}

std::optional<JavaRelease> release_from_text(std::string_view text) {
  std::array<std::string, 3> values;  // JAVA_VERSION, OS_NAME, OS_ARCH
  static constexpr std::array<std::string_view, 3> keys{"JAVA_VERSION=", "OS_NAME=", "OS_ARCH="};
  for (std::string_view line : lines_of(text)) {
    for (std::size_t key = 0; key < keys.size(); ++key) {
      if (!line.starts_with(keys[key])) continue;
      values[key] = value_of(line);
      break;
    }
  }
  if (values[0].empty() || values[1].empty()) return std::nullopt;
  Architecture architecture = contains(values[2], "64") ? Architecture::X64 : Architecture::X86;
  return JavaRelease{std::move(values[0]), std::move(values[1]), architecture};
}

}  // namespace

std::optional<JavaRelease> read_java_release(const std::filesystem::path& folder) {
  std::filesystem::path release_path = folder / "release";
  std::string shown = java_paths::display(release_path);

  auto file = platform::ReadableFile::open(release_path);
  if (!file) {
    log::error(log_target, "Error: Could not open release file at {}, error: {} - inferring Java Version...", shown,
               IoError::from_error_code(file.error()).message());
    return infer_java_release(folder);
  }

  auto text = file->read_all(max_release_file_size);
  std::string read_error = !text ? IoError::from_error_code(text.error()).message()
                           : !is_valid_utf8(*text) ? "stream did not contain valid UTF-8"
                                                   : "";
  if (!read_error.empty()) {
    log::error(log_target, "Error: Could not read release file at {}, error: {} - inferring Java Version...", shown,
               read_error);
    return infer_java_release(folder);
  }

  if (text->empty()) {
    log::error(log_target, "The release file at {} is empty - inferring Java Version...", shown);
    return infer_java_release(folder);
  }
  return release_from_text(*text);
}

std::optional<JavaRelease> infer_java_release(const std::filesystem::path& folder) {
  auto name = java_paths::file_name(folder);
  if (!name) return std::nullopt;
  std::string lowered = ascii_lower(*name);
  if (!contains(lowered, "1.8")) return std::nullopt;
  if (contains(lowered, "open")) return std::nullopt;
  Architecture architecture = contains(lowered, "32") || contains(lowered, "x86") ? Architecture::X86 : Architecture::X64;
  return JavaRelease{"1.8", "unknown", architecture};
}

}  // namespace kestovane
