/*
 * Installs a GLib structured-log writer that turns each GLib record into one facade record. The
 * level comes from level_of_glib, the target from the GLIB_DOMAIN field ("glib" when absent) and
 * the text from MESSAGE through display_text. Records the facade filters out are still reported as
 * handled, so GLib prints nothing of its own for them.
 */
#include "shell/gtk/glib_log.hpp"

#include <glib.h>

#include <cstring>
#include <string_view>

#include "log/debug_form.hpp"

namespace kestovane::shell_gtk {
namespace {

GLogWriterOutput write_through_facade(GLogLevelFlags flags, const GLogField* fields, gsize count, gpointer) {
  // Masking with G_LOG_LEVEL_MASK drops the fatal and recursion flag bits before the level is
  // mapped.
  log::Level level = level_of_glib(flags & G_LOG_LEVEL_MASK);
  if (!log::enabled(level)) return G_LOG_WRITER_HANDLED;

  std::string_view domain = "glib";
  std::string_view message;
  for (gsize i = 0; i < count; ++i) {
    const GLogField& field = fields[i];
    if (field.value == nullptr) continue;
    // A negative length marks a NUL-terminated value, so its length is taken from the string
    // itself.
    auto value = field.length < 0 ? std::string_view(static_cast<const char*>(field.value))
                                  : std::string_view(static_cast<const char*>(field.value),
                                                     static_cast<std::size_t>(field.length));
    if (std::strcmp(field.key, "GLIB_DOMAIN") == 0) domain = value;
    if (std::strcmp(field.key, "MESSAGE") == 0) message = value;
  }
  log::record(level, domain, "{}", display_text(message));
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

log::Level level_of_glib(int glib_level) {
  if (glib_level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return log::Level::Error;
  if (glib_level & G_LOG_LEVEL_WARNING) return log::Level::Warn;
  if (glib_level & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return log::Level::Info;
  return log::Level::Debug;
}

void route_glib_logs() { g_log_set_writer_func(write_through_facade, nullptr, nullptr); }

}  // namespace kestovane::shell_gtk
