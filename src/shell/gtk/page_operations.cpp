#include "shell/gtk/page_operations.hpp"

#include <algorithm>
#include <array>
#include <span>

#include "log/debug_form.hpp"

namespace kestovane::shell_gtk {
namespace {

struct Group {
  std::string_view name;
  std::span<const std::string_view> offered;
};

constexpr std::array<std::string_view, 3> app_offered{"name", "version", "shell_version"};
constexpr std::array<std::string_view, 3> event_offered{"listen", "unlisten", "emit"};
constexpr std::array<std::string_view, 30> window_offered{
    // queries
    "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size", "is_fullscreen",
    "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable", "is_maximizable",
    "is_minimizable", "is_closable", "is_visible", "title", "current_monitor", "primary_monitor",
    "available_monitors", "theme",
    // actions
    "maximize", "unmaximize", "toggle_maximize", "minimize", "unminimize", "show", "hide", "close",
    "start_dragging", "internal_toggle_maximize"};
constexpr std::array<std::string_view, 1> shell_offered{"open"};
constexpr std::array<std::string_view, 1> dialog_offered{"ask"};
constexpr std::array<std::string_view, 1> log_offered{"log"};

// Groups that are not listed here are not enabled at all; the notification group is
// enabled with nothing offered, so its operations get the operation's refusal.
constexpr std::array<Group, 7> groups{{
    {"app", app_offered},
    {"event", event_offered},
    {"window", window_offered},
    {"shell", shell_offered},
    {"dialog", dialog_offered},
    {"notification", {}},
    {"log", log_offered},
}};

}  // namespace

std::optional<PageOperation> parse_page_operation(std::string_view command) {
  constexpr std::string_view prefix = "plugin:";
  if (!command.starts_with(prefix)) return std::nullopt;
  command.remove_prefix(prefix.size());
  std::size_t bar = command.find('|');
  if (bar == std::string_view::npos) return PageOperation{std::string(command), ""};
  return PageOperation{std::string(command.substr(0, bar)), std::string(command.substr(bar + 1))};
}

std::expected<void, std::string> check_page_operation(std::string_view group, std::string_view operation) {
  auto found = std::ranges::find(groups, group, &Group::name);
  if (found == groups.end()) return std::unexpected("The " + std::string(group) + " API is not enabled");
  if (std::ranges::find(found->offered, operation) == found->offered.end()) {
    return std::unexpected(std::string(group) + "." + std::string(operation) + " not allowed");
  }
  return {};
}

// The scope "^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+", checked by hand: std::regex
// matches ".+" by recursion and overflows the stack on a long address. Beyond the scope,
// an address with a control character is refused: the desktop would read it only up to a
// NUL, and a line break or escape has no place in an address.
bool open_scope_allows(std::string_view address) {
  if (holds_control_character(address)) return false;
  constexpr std::array<std::string_view, 4> schemes{"mailto:", "tel:", "http://", "https://"};
  auto scheme = std::ranges::find_if(schemes, [&](std::string_view s) { return address.starts_with(s); });
  if (scheme == schemes.end()) return false;
  std::string_view rest = address.substr(scheme->size());
  auto is_word = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  // One word character, then one more character of any kind (a line end is a control
  // character and refused above).
  return rest.size() >= 2 && is_word(rest[0]);
}

}  // namespace kestovane::shell_gtk
