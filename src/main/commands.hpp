#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "main/loader_state.hpp"
#include "shell/shell.hpp"

namespace kestovane {

// {"critical_error", "finished_loading", "start_game"}: the page's view of the state.
nlohmann::json get_app_state(SharedLoaderState& shared);

// Records the user's request to play and releases the waiting pipeline. Replies null.
nlohmann::json play(SharedLoaderState& shared);

// Restarts the launcher with the saved arguments. Replies false when it cannot restart;
// otherwise the process ends and there is no reply.
std::optional<nlohmann::json> restart_or_exit(SharedLoaderState& shared, Shell& shell);

// The page's command dispatcher: a reply (none when the process is ending) or a rejection text.
std::expected<std::optional<nlohmann::json>, std::string> invoke_handler(std::string_view command,
                                                                         SharedLoaderState& shared, Shell& shell);

}  // namespace kestovane
