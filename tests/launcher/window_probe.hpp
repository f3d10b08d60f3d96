#pragma once

#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

// Looking at the real GTK shell's window from a test that runs the shell in its own process.
namespace kestovane::shell_gtk::window_probe {

// Runs the main loop until `done` holds or `limit` has passed; says whether it holds.
bool run_until(const std::function<bool()>& done, std::chrono::steady_clock::duration limit);

// The web view of the shell's window; null while there is none.
WebKitWebView* the_view();

// The text of what `script` gives back in the page: empty when it gives nothing, none when
// no answer came within 20 s (the page may still be working through what it was sent).
std::optional<std::string> evaluate(WebKitWebView* view, const char* script);

}  // namespace kestovane::shell_gtk::window_probe
