#pragma once

typedef struct _GdkPixbuf GdkPixbuf;

namespace kestovane::shell_gtk {

// The window's icon: 32 × 32 pixels of 8-bit RGBA, compiled in. A new reference.
GdkPixbuf* window_icon();

}  // namespace kestovane::shell_gtk
