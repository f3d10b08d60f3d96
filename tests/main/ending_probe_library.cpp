#include "main/ending_probe_library.hpp"

#include <cstdlib>

extern "C" void library_exit(int code) { std::exit(code); }
