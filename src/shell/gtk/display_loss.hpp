#pragma once

namespace kestovane::shell_gtk {

// From now on a lost connection to the X display is logged and ends the process with 1,
// without exit handlers, the way GDK ends it, but through the process's one ending, so that
// it never cuts into an ending that the game started first. Call after GTK has opened the
// display; does nothing on other backends.
void end_with_the_display();

}  // namespace kestovane::shell_gtk
