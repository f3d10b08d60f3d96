#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

#include "main/loader_state.hpp"
#include "shell/run_event.hpp"
#include "shell/shell.hpp"

namespace kestovane {

// {"progress": percentage}: the payload of `update-progress`.
nlohmann::json update_progress_payload(std::uint32_t progress);

// The shell's run-event callback, on the main thread: logs the self-updater's events,
// counts the downloaded bytes in the state and relays the percentage as `update-progress`.
void on_run_event(Shell& shell, SharedLoaderState& state, const RunEvent& event);

}  // namespace kestovane
