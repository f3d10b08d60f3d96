#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The debug form of values in log lines: texts and paths in double quotes with escapes,
// optionals as Some(...) or None, lists in square brackets, flags as true or false.
namespace kestovane {

// "text" with backslash, double quote and control characters escaped; bytes that are
// not UTF-8 are written as \xNN.
std::string debug_text(std::string_view text);
std::string debug_path(const std::filesystem::path& path);

// `text` written plainly, as a message shows text from outside (a server's document, an
// archive's names, a page's request): control characters escaped as in debug_text, bytes
// that are not UTF-8 shown as U+FFFD, nothing else changed. Such text can then neither end
// the record it stands in nor start one of its own.
std::string display_text(std::string_view text);
std::string display_path(const std::filesystem::path& path);

// Whether `text` holds a control character (C0, DEL or C1), as both forms escape them.
bool holds_control_character(std::string_view text);
std::string debug_optional_text(const std::optional<std::string>& text);
std::string_view debug_flag(bool flag);

// "[a, b, c]" from the debug forms that `form` gives for each element.
template <typename Range, typename Form>
std::string debug_list(const Range& elements, Form form) {
  std::string out = "[";
  bool first = true;
  for (const auto& element : elements) {
    if (!first) out += ", ";
    out += form(element);
    first = false;
  }
  out += "]";
  return out;
}

inline std::string debug_text_list(const auto& texts) {
  return debug_list(texts, [](const auto& text) { return debug_text(text); });
}

}  // namespace kestovane

namespace kestovane {

// Whether `text` is valid UTF-8.
bool is_valid_utf8(std::string_view text);

// `text` with every byte sequence that is not UTF-8 replaced by U+FFFD.
std::string lossy_utf8(std::string_view text);

}  // namespace kestovane
