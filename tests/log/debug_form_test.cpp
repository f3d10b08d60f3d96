/*
 * Tests the text formatters used for log lines and debug forms. debug_text wraps its input in
 * quotes and escapes quotes, backslashes and control characters, and writes each invalid byte in
 * hexadecimal. display_text leaves quotes and backslashes alone, escapes control characters in the
 * same way, and replaces invalid bytes. Further tests tie holds_control_character to display_text
 * and cover the optional, list, flag, path and UTF-8 helpers.
 */
#include "log/debug_form.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace kestovane {
namespace {

TEST(DebugText, EscapesQuotesBackslashesAndControlCharacters) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"plain", "\"plain\""},
      {"", "\"\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\Java\\jdk", "\"C:\\\\Java\\\\jdk\""},
      {"line\nfeed\ttab\rcr", "\"line\\nfeed\\ttab\\rcr\""},
      {std::string("nul\0x", 5), "\"nul\\0x\""},
      {"\x1b[0m", "\"\\u{1b}[0m\""},
      {"it's", "\"it's\""},
      {"h\xC3\xA9llo \xE2\x82\xAC", "\"h\xC3\xA9llo \xE2\x82\xAC\""},
      {"bad\xFF", "\"bad\\xFF\""},
  };
  for (const auto& c : cases) EXPECT_EQ(debug_text(c.input), c.expected) << c.input;
}

// Text from outside written plainly: only what could end a record or start a new one is
// escaped, as the debug form escapes it.
TEST(DisplayText, EscapesControlCharactersAndNothingElse) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"assets/lib/game.jar", "assets/lib/game.jar"},
      {"", ""},
      {"say \"hi\" C:\\Java", "say \"hi\" C:\\Java"},
      {"a\n[2026-01-01][00:00:00][INFO][kestovane] forged", "a\\n[2026-01-01][00:00:00][INFO][kestovane] forged"},
      {"cr\rtab\tend", "cr\\rtab\\tend"},
      {std::string("nul\0x", 5), "nul\\0x"},
      {"\x1b[2J\x7f", "\\u{1b}[2J\\u{7f}"},
      {"next line \xC2\x85 C1", "next line \\u{85} C1"},
      {"h\xC3\xA9llo \xE2\x82\xAC", "h\xC3\xA9llo \xE2\x82\xAC"},
      {"bad\xFF" "byte", "bad\xEF\xBF\xBD" "byte"},
  };
  for (const auto& c : cases) EXPECT_EQ(display_text(c.input), c.expected) << c.input;
  EXPECT_EQ(display_path("/home/h\xC3\xA4m\xC3\xB6/\nx"), "/home/h\xC3\xA4m\xC3\xB6/\\nx");
}

// Two-byte control characters count as well, while a cut-off lead byte does not. The second check
// requires display_text to change a text beyond what lossy_utf8 does exactly when the text holds a
// control character.
TEST(ControlCharacters, AreTheOnesBothFormsEscape) {
  const std::vector<std::pair<std::string, bool>> cases{
      {"https://example.com/caf\xC3\xA9", false}, {"", false},      {std::string("a\0b", 3), true},
      {"a\tb", true},  {"\x1b[0m", true}, {"del\x7f", true}, {"nel\xC2\x85", true},
      {"nbsp\xC2\xA0", false}, {"cut\xC2", false}, {"\xC2" "A", false},
  };
  for (const auto& [text, holds] : cases) {
    EXPECT_EQ(holds_control_character(text), holds) << text;
    EXPECT_EQ(display_text(text) != lossy_utf8(text), holds) << text;
  }
}

// Optional and list forms nest the quoted debug_text form of each item.
TEST(DebugForms, OptionalsListsAndFlags) {
  EXPECT_EQ(debug_optional_text(std::nullopt), "None");
  EXPECT_EQ(debug_optional_text(std::string("a:b")), "Some(\"a:b\")");
  EXPECT_EQ(debug_text_list(std::vector<std::string>{}), "[]");
  EXPECT_EQ(debug_text_list(std::vector<std::string>{"a.jar", "b\"c"}), "[\"a.jar\", \"b\\\"c\"]");
  EXPECT_EQ(debug_flag(true), "true");
  EXPECT_EQ(debug_flag(false), "false");
  EXPECT_EQ(debug_path("/home/user/.local"), "\"/home/user/.local\"");
}

TEST(Utf8, ValidityAndLossyReplacement) {
  EXPECT_TRUE(is_valid_utf8("ascii \xC3\xA9"));
  EXPECT_FALSE(is_valid_utf8("\xC3"));
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));  // a surrogate
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));      // an overlong form
  EXPECT_EQ(lossy_utf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
}

}  // namespace
}  // namespace kestovane
