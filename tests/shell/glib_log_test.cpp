/*
 * Checks route_glib_logs, which sends GLib's log messages through the program's log facade. The
 * GLib domain becomes the target, a missing domain becomes "glib", and GLib levels map onto facade
 * levels. Messages below the capture's level are dropped.
 */
#include "shell/gtk/glib_log.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include "support/log_capture.hpp"

namespace kestovane::shell_gtk {
namespace {

// Each case runs in a process of its own, and GLib takes its writer only once a process.
TEST(GlibLogs, GoThroughTheFacadeWithTheirDomainAsTarget) {
  testing::LogCapture capture(log::Level::Info);
  route_glib_logs();

  // WARNING becomes WARN, CRITICAL becomes ERROR, and MESSAGE and INFO become INFO.
  g_log("Gtk", G_LOG_LEVEL_WARNING, "theme %s not found", "Adwaita-dark");
  g_log("WebKit", G_LOG_LEVEL_CRITICAL, "assertion failed");
  g_log("GLib-GIO", G_LOG_LEVEL_MESSAGE, "a message");
  // DEBUG is below Info, so it leaves no record.
  g_log("GLib-GIO", G_LOG_LEVEL_DEBUG, "too detailed for Info");
  g_log(nullptr, G_LOG_LEVEL_INFO, "no domain");
  // The newline in the argument is escaped as a literal \n, so one message cannot start a second
  // line that reads as a record of its own.
  g_log("WebKit", G_LOG_LEVEL_WARNING, "load of %s failed", "http://h/\n[2026-01-01][00:00:00][INFO][kestovane] x");

  EXPECT_EQ(capture.records(), (std::vector<std::string>{
                                   "[WARN][Gtk] theme Adwaita-dark not found",
                                   "[ERROR][WebKit] assertion failed",
                                   "[INFO][GLib-GIO] a message",
                                   "[INFO][glib] no domain",
                                   // A library's message holds text from outside too.
                                   "[WARN][WebKit] load of http://h/\\n[2026-01-01][00:00:00][INFO][kestovane] x failed",
                               }));
}

TEST(GlibLogs, NothingIsWrittenWhileLoggingIsOff) {
  testing::LogCapture capture(log::Level::Off);
  route_glib_logs();
  // Even a CRITICAL message leaves no record while the level is Off.
  g_log("Gtk", G_LOG_LEVEL_CRITICAL, "dropped");
  EXPECT_TRUE(capture.records().empty());
}

}  // namespace
}  // namespace kestovane::shell_gtk
