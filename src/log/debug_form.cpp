/*
 * Escapes text for log lines in two forms built on one UTF-8 walker. utf8_sequence_length measures
 * the sequence at the front of the remaining text, and append_escaped advances by that length:
 * single bytes go to append_escaped_ascii, C1 controls are escaped, and longer valid sequences are
 * copied as they are. An invalid byte becomes \xNN in the debug form or U+FFFD in the display
 * form, and the walk moves on by that one byte. debug_text wraps the debug form in quotes,
 * display_text leaves it bare, and the path forms pass the native string. is_valid_utf8 and
 * lossy_utf8 reuse the same length check without any escaping.
 */
#include "log/debug_form.hpp"

#include <fmt/format.h>

namespace kestovane {
namespace {

// Length of the valid UTF-8 sequence at the start of `bytes`, or 0 when it is not one.
std::size_t utf8_sequence_length(std::string_view bytes) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  unsigned char lead = byte(0);
  // The lead byte's high bits pick the length: 0xE2 >> 4 is 0xE, so 3 bytes. A continuation byte
  // (0x80–0xBF) or 0xF8–0xFF matches no pattern and gives 0.
  std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  // A sequence cut off at the end of the text counts as invalid, so only its lead byte is replaced
  // and the following bytes are examined again.
  if (length == 0 || length > bytes.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
  }
  // Leads 0xC0 and 0xC1 could only encode code points below 0x80, which is an overlong form.
  if (length == 2 && lead < 0xC2) return 0;
  if (length == 3) {
    char32_t point = ((lead & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    // Rejects overlong three-byte forms (E0 80 80 decodes to 0) and UTF-16 surrogates: ED A0 80
    // decodes to 0xD800.
    if (point < 0x800 || (point >= 0xD800 && point <= 0xDFFF)) return 0;
  }
  if (length == 4) {
    char32_t point = ((lead & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
    // Rejects overlong four-byte forms and anything past U+10FFFF: F4 90 80 80 decodes to
    // 0x110000. Leads F5–F7 also end up here.
    if (point < 0x10000 || point > 0x10FFFF) return 0;
  }
  return length;
}

// The two forms escape control characters alike; only the debug form quotes, escapes
// backslashes and double quotes, and spells out bytes that are not UTF-8.
enum class Form { Debug, Display };

void append_escaped_ascii(std::string& out, unsigned char c, Form form) {
  // Tab, CR, LF and NUL get short escapes in both forms before any other check.
  switch (c) {
    case '\t': out += "\\t"; return;
    case '\r': out += "\\r"; return;
    case '\n': out += "\\n"; return;
    case '\0': out += "\\0"; return;
    default: break;
  }
  if (form == Form::Debug && (c == '\\' || c == '"')) {
    out += '\\';
    out += static_cast<char>(c);
    return;
  }
  if (c < 0x20 || c == 0x7F) {
    out += fmt::format("\\u{{{:x}}}", c);
    return;
  }
  out += static_cast<char>(c);
}

void append_escaped(std::string& out, std::string_view text, Form form) {
  while (!text.empty()) {
    std::size_t length = utf8_sequence_length(text);
    if (length == 0) {
      if (form == Form::Debug) {
        // Two upper-case hex digits, so byte 0xFF gives \xFF.
        out += fmt::format("\\x{:02X}", static_cast<unsigned char>(text[0]));
      } else {
        out += "\xEF\xBF\xBD";
      }
      // Only one byte is skipped, so a valid sequence right after a stray byte is kept.
      text.remove_prefix(1);
      continue;
    }
    if (length == 1) {
      append_escaped_ascii(out, static_cast<unsigned char>(text[0]), form);
    } else if (length == 2 && static_cast<unsigned char>(text[0]) == 0xC2 &&
               static_cast<unsigned char>(text[1]) < 0xA0) {
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[1]));  // C1 control characters
    } else {
      out.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
}

}  // namespace

std::string debug_text(std::string_view text) {
  std::string out = "\"";
  append_escaped(out, text, Form::Debug);
  out += "\"";
  return out;
}

std::string display_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_escaped(out, text, Form::Display);
  return out;
}

std::string display_path(const std::filesystem::path& path) { return display_text(path.native()); }

bool holds_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) return true;
    // Works byte by byte without validating the text. A C2 followed by 0x80–0x9F counts as C1
    // wherever it stands, and a C2 at the very end has no follower to check.
    if (byte != 0xC2 || i + 1 == text.size()) continue;
    auto next = static_cast<unsigned char>(text[i + 1]);
    if (next >= 0x80 && next < 0xA0) return true;
  }
  return false;
}

std::string debug_path(const std::filesystem::path& path) { return debug_text(path.native()); }

std::string debug_optional_text(const std::optional<std::string>& text) {
  // A set value "ab" gives Some("ab").
  return text ? "Some(" + debug_text(*text) + ")" : std::string("None");
}

std::string_view debug_flag(bool flag) { return flag ? "true" : "false"; }

}  // namespace kestovane

namespace kestovane {

bool is_valid_utf8(std::string_view text) {
  while (!text.empty()) {
    std::size_t length = utf8_sequence_length(text);
    if (length == 0) return false;
    text.remove_prefix(length);
  }
  return true;
}

std::string lossy_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    std::size_t length = utf8_sequence_length(text);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      text.remove_prefix(1);
      continue;
    }
    out.append(text.substr(0, length));
    text.remove_prefix(length);
  }
  return out;
}

}  // namespace kestovane
