#pragma once

#include "log/log.hpp"

namespace kestovane::shell_gtk {

// The facade's level for a GLib log level (one of G_LOG_LEVEL_*).
log::Level level_of_glib(int glib_level);

// From now on GTK, GLib and WebKit messages go through the logging facade and its filter,
// with their log domain as target. Once per process.
void route_glib_logs();

}  // namespace kestovane::shell_gtk
