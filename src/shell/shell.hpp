#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestovane {

// What the core needs of the window shell. The GTK shell implements it; tests use a
// recording fake. Every operation may be called from any thread.
class Shell {
 public:
  virtual ~Shell() = default;

  // Sends an event with a JSON payload to every window; never waits for the page.
  virtual std::expected<void, std::string> emit_to_all(std::string_view event, const nlohmann::json& payload) = 0;

  // Whether a window with this label exists.
  virtual bool has_window(std::string_view label) = 0;

  // Hides the window with this label.
  virtual std::expected<void, std::string> hide_window(std::string_view label) = 0;

  // The game's start in this process has begun (true) or has failed (false). While it
  // starts, as once it runs, nothing the window meets may end the process under it.
  virtual void game_starting(bool starting) = 0;

  // Starts the launcher's own executable anew with exactly `arguments` and ends this
  // process with exit code 0. Returns only when the new process cannot be started.
  virtual std::expected<void, std::string> restart(const std::vector<std::string>& arguments) = 0;
};

}  // namespace kestovane
