#include "shell/gtk/display_loss.hpp"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "log/log.hpp"
#include "platform/process.hpp"

namespace kestovane::shell_gtk {
namespace {

constexpr std::string_view log_target = "kestovane::shell";

[[noreturn]] void display_lost(Display* display) {
  log::error(log_target, "Lost the connection to the display {}", DisplayString(display));
  platform::exit_process(1);
}

int on_io_error(Display* display) { display_lost(display); }

void on_io_error_exit(Display* display, void*) { display_lost(display); }

}  // namespace

void end_with_the_display() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return;
  // The handler is one for the whole process, and a toolkit that the game loads may put its
  // own in its place, one that returns; Xlib then ends through the display's exit handler.
  XSetIOErrorHandler(on_io_error);
  XSetIOErrorExitHandler(gdk_x11_display_get_xdisplay(display), on_io_error_exit, nullptr);
}

}  // namespace kestovane::shell_gtk
