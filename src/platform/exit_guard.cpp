// Takes the place of the C library's exit() in the program that links this file, for the
// program's own calls and, since the program exports the symbol, for every shared library's
// (the Java VM's System.exit, Xlib's end of a lost display): each one goes through the
// process's one ending.
#include <cstdlib>

#include "platform/process.hpp"

extern "C" void exit(int code) noexcept { kestovane::platform::end_process(code); }
