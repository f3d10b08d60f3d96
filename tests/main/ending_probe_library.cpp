// Ends the process with exit(), from a shared library, as the Java VM and Xlib do.
#include <cstdlib>

extern "C" [[noreturn]] void library_exit(int code) { std::exit(code); }
