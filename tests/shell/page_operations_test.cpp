/*
 * Checks the rules the GTK shell applies to what a page asks of it, through three free functions.
 * open_scope_allows decides which addresses the open operation may pass on. check_page_operation
 * answers a group and operation pair with a value or an error text. parse_page_operation splits a
 * command name into those two parts. Each test is a table of rows run in a loop, and the row's
 * input is streamed into the assertion so that a failing row names itself.
 */
#include "shell/gtk/page_operations.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestovane::shell_gtk {
namespace {

// The rows pin separate rules: the four schemes, at least two characters after the scheme with a
// word character first, exact and anchored scheme matching, no control character anywhere, and
// empty or very long input.
TEST(OpenScope, PassesOnlyTheFourSchemesWithAWordCharacterAndOneMore) {
  struct Case {
    std::string address;
    bool allowed;
  };
  // Rows holding a NUL use the length constructor, because a plain literal would stop at the NUL
  // and the check would never see it. The last multi-byte rows show that bytes above 0x7f are not
  // refused as such; only the C1 control is.
  const std::vector<Case> cases{
      {"https://example.com/page", true},
      {"http://example.com", true},
      {"mailto:support@example.com", true},
      {"tel:0123456", true},
      {"https://ab", true},      // a word character and one more character of any kind
      {"https://a/", true},
      {"mailto:a.", true},
      {"https://a", false},      // a single character after the scheme
      {"mailto:x", false},
      {"tel:1", false},
      {"https://", false},
      {"https://-evil.example", false},  // the first character must be a word character
      {"https:///etc/passwd", false},
      {"file:///etc/passwd", false},
      {"/usr/bin/xterm", false},
      {"ftp://files.example.com", false},
      {"javascript:alert(1)", false},
      {"HTTPS://example.com", false},    // the scheme is matched exactly
      {" https://example.com", false},   // anchored at the start
      {"xhttps://example.com", false},
      {"https://a\nb", false},           // no line break after the first character
      // The desktop reads the address up to a NUL and would open "https://a"; no control
      // character anywhere passes.
      {std::string("https://a\0b", 11), false},
      {std::string("https://example.com/\0", 21), false},
      {"https://example.com/a\nb", false},
      {"https://example.com/\tx", false},
      {"https://example.com/\x7f", false},
      {"https://example.com/\xC2\x85", false},  // a C1 control character
      {"https://example.com/caf\xC3\xA9", true},
      {"", false},
      {"https://a" + std::string(100000, 'b'), true},  // a long address is checked, not a crash
      {"https://-" + std::string(100000, 'b'), false},
  };
  // EXPECT_EQ rather than ASSERT_EQ, so one wrong row is reported and the rest of the table still
  // runs.
  for (const Case& c : cases) EXPECT_EQ(open_scope_allows(c.address), c.allowed) << c.address;
}

// Each offered group lists both allowed and refused operations, so a rule that let a whole group
// through, or refused one outright, would fail here.
TEST(PageOperations, OfferedAndRefusedOfEachGroup) {
  struct Case {
    std::string group;
    std::string operation;
    bool allowed;
  };
  const std::vector<Case> cases{
      {"app", "name", true},
      {"app", "version", true},
      {"app", "shell_version", true},
      {"app", "show", false},
      {"app", "hide", false},
      {"event", "listen", true},
      {"event", "unlisten", true},
      {"event", "emit", true},
      {"window", "minimize", true},
      {"window", "close", true},
      {"window", "start_dragging", true},
      {"window", "internal_toggle_maximize", true},
      {"window", "toggle_maximize", true},
      {"window", "hide", true},
      {"window", "inner_size", true},
      {"window", "is_maximized", true},
      {"window", "available_monitors", true},
      {"window", "theme", true},
      {"window", "create", false},
      {"window", "set_title", false},
      {"window", "set_size", false},
      {"window", "center", false},
      {"window", "set_decorations", false},
      {"window", "set_always_on_top", false},
      {"window", "set_cursor_grab", false},
      {"shell", "open", true},
      {"shell", "execute", false},
      {"shell", "stdin_write", false},
      {"shell", "kill", false},
      {"dialog", "ask", true},
      {"dialog", "open", false},
      {"dialog", "save", false},
      {"dialog", "message", false},
      {"dialog", "confirm", false},
      {"notification", "request_permission", false},
      {"notification", "is_permission_granted", false},
      {"log", "log", true},
      {"Window", "minimize", false},  // names are exact
      {"window", "Minimize", false},
  };
  for (const Case& c : cases) {
    // The verdict is an expected-like value: it has a value when allowed and an error text when
    // refused.
    auto verdict = check_page_operation(c.group, c.operation);
    EXPECT_EQ(verdict.has_value(), c.allowed) << c.group << "." << c.operation;
    // Guarding on !verdict means error() is read only when there is one. A row that wrongly passes
    // is already reported by the line above.
    if (!c.allowed && !verdict) {
      EXPECT_FALSE(verdict.error().empty()) << c.group << "." << c.operation;
    }
  }
}

TEST(PageOperations, GroupsThatAreNotOfferedSayTheyAreNotEnabled) {
  // group is a std::string, copied from each literal, so that "The " + group builds the expected
  // message.
  for (std::string group : {"fs", "http", "os", "path", "process", "cli", "clipboard", "global_shortcut"}) {
    auto verdict = check_page_operation(group, "anything");
    ASSERT_FALSE(verdict) << group;
    EXPECT_EQ(verdict.error(), "The " + group + " API is not enabled");
  }
  // An offered group with a refused operation gives a different message shape, "group.operation
  // not allowed", so the two kinds of refusal can be told apart.
  auto refused = check_page_operation("window", "set_title");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "window.set_title not allowed");
}

TEST(PageOperations, CommandNamesSplitIntoGroupAndOperation) {
  // The "plugin:" prefix is dropped, the group runs up to "|", and the operation is the rest.
  auto operation = parse_page_operation("plugin:window|minimize");
  ASSERT_TRUE(operation);
  EXPECT_EQ(operation->group, "window");
  EXPECT_EQ(operation->operation, "minimize");

  // Without "|", parsing still succeeds and only the group is set.
  auto without_operation = parse_page_operation("plugin:fs");
  ASSERT_TRUE(without_operation);
  EXPECT_EQ(without_operation->group, "fs");
  // The parsed pair still goes through check_page_operation, which refuses fs whatever the
  // operation is.
  EXPECT_FALSE(check_page_operation(without_operation->group, without_operation->operation));

  // The launcher's own commands are not shell operations.
  EXPECT_FALSE(parse_page_operation("play"));
  // Names without the "plugin:" prefix give no value, so they are left to the launcher's command
  // handler.
  EXPECT_FALSE(parse_page_operation("get_app_state"));
}

}  // namespace
}  // namespace kestovane::shell_gtk
