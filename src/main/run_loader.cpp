#include "main/run_loader.hpp"

namespace kestovane {

// The stages are filled in as their modules land.
void run_loader(Shell&, LoaderStateHandle) {}

}  // namespace kestovane
