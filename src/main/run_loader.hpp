#pragma once

#include "main/loader_state.hpp"
#include "shell/shell.hpp"

namespace kestovane {

// The loading pipeline: configuration, Java runtime, assets, game pack, the wait for
// "Play Now", then the game in the Java VM. Blocks until it ends; start-up runs it on a
// thread of its own that nothing joins. `shell` outlives it.
void run_loader(Shell& shell, LoaderStateHandle state);

}  // namespace kestovane
