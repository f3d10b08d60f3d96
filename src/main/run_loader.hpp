#pragma once

#include <span>
#include <string>
#include <vector>

#include "loader_assets/loader_assets.hpp"
#include "main/loader_state.hpp"
#include "shell/shell.hpp"

namespace kestovane {

// The version the launcher reports to the game; not the package version.
inline constexpr float launcher_version = 10.0f;

// The loading pipeline: configuration, Java runtime, assets, game pack, the wait for
// "Play Now", then the game in the Java VM. Blocks until it ends; start-up runs it on a
// thread of its own that nothing joins. `shell` outlives it.
void run_loader(Shell& shell, LoaderStateHandle state);

// The same with the configuration endpoints given, in order.
void run_loader_with_endpoints(Shell& shell, LoaderStateHandle state,
                               std::span<const std::string> configuration_endpoints);

// The local path of every ".jar" entry that stays inside the loader directory, in list
// order, each followed by the path-list separator.
std::string build_class_path(const std::vector<ResourceFile>& kept);

}  // namespace kestovane
