/*
 * Implements the page's three commands over the shared loader state. Each handler reads or changes
 * fields only while holding the state's mutex. invoke_handler picks a handler by exact name and
 * turns any other name into an error text.
 */
#include "main/commands.hpp"

#include "log/log.hpp"

namespace kestovane {
namespace {

constexpr std::string_view log_target = "kestovane";

}  // namespace

nlohmann::json get_app_state(SharedLoaderState& shared) {
  bool start_game = false;
  bool finished_loading = false;
  std::string critical_error;
  {
    std::lock_guard lock(shared.mutex);
    start_game = shared.state.start_game;
    finished_loading = shared.state.finished_loading;
    // An absent error reaches the page as an empty string.
    critical_error = shared.state.critical_error.value_or("");
  }
  return nlohmann::json{
      {"critical_error", critical_error}, {"finished_loading", finished_loading}, {"start_game", start_game}};
}

// Setting start_game and reading finished_loading under one hold of the lock is what keeps
// a press from being lost: the pipeline sets finished_loading and reads start_game the same way.
nlohmann::json play(SharedLoaderState& shared) {
  std::lock_guard lock(shared.mutex);
  LoaderState& state = shared.state;
  // Set even before loading ends. finish_loading then sees it, and the pipeline skips the wait.
  state.start_game = true;
  if (!state.finished_loading) {
    log::warn(log_target, "Play Now: Game has not finished loading yet");
    return nullptr;
  }
  log::info(log_target, "Action: Play Now");
  if (!state.start_sender) {
    log::error(log_target, "Failed to get sender reference.");
    return nullptr;
  }
  log::info(log_target, "Starting the game");
  // A set result means the send failed. It is only logged, and the page still gets null.
  if (auto failure = state.start_sender->try_send()) {
    log::error(log_target, "Failed to send message to start the game: {}", send_failure_text(*failure));
  }
  return nullptr;
}

std::optional<nlohmann::json> restart_or_exit(SharedLoaderState& shared, Shell& shell) {
  std::lock_guard lock(shared.mutex);
  // With no saved arguments there is nothing to restart with.
  if (!shared.state.saved_args) return nlohmann::json(false);
  auto restarted = shell.restart(*shared.state.saved_args);
  if (!restarted) {
    log::error(log_target, "Failed to restart the launcher: {}", restarted.error());
    return nlohmann::json(false);
  }
  // On success the reply is empty, since the process is ending.
  return std::nullopt;
}

std::expected<std::optional<nlohmann::json>, std::string> invoke_handler(std::string_view command,
                                                                         SharedLoaderState& shared, Shell& shell) {
  if (command == "restart_or_exit") return restart_or_exit(shared, shell);
  if (command == "get_app_state") return get_app_state(shared);
  if (command == "play") return play(shared);
  // An unknown name such as "stop" gives "command stop not found".
  return std::unexpected("command " + std::string(command) + " not found");
}

}  // namespace kestovane
