#pragma once

#include <string_view>

namespace kestovane::shell_gtk {

// Injected at document start into the shell's own page: window.__KESTOVANE__ with
// invoke/listen/emit, the native side's event entry point, and the handling of
// new-window links and of the drag region.
extern const std::string_view bridge_script;

// The message handler that the bridge posts to.
inline constexpr const char* bridge_handler_name = "kestovane";

// The attribute that marks the page's drag region.
inline constexpr std::string_view drag_region_attribute = "data-kestovane-drag-region";

}  // namespace kestovane::shell_gtk
