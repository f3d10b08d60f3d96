#pragma once

// Ends the process with exit(), called from a shared library as the Java VM and Xlib call it.
extern "C" [[noreturn]] void library_exit(int code);
