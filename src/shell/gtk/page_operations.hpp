#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

// Which shell operations the page may invoke. The page names an operation as
// "plugin:<group>|<operation>"; the launcher's own commands carry plain names.
namespace kestovane::shell_gtk {

struct PageOperation {
  std::string group;
  std::string operation;
};

// The group and operation of "plugin:<group>|<operation>"; none for a plain command name.
std::optional<PageOperation> parse_page_operation(std::string_view command);

// Success when the page may run the operation, otherwise the refusal text.
std::expected<void, std::string> check_page_operation(std::string_view group, std::string_view operation);

// Whether the open operation may hand `address` to the desktop.
bool open_scope_allows(std::string_view address);

}  // namespace kestovane::shell_gtk
