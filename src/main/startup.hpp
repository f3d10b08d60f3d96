#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "log/log.hpp"
#include "main/loader_state.hpp"
#include "shell/run_event.hpp"
#include "shell/shell.hpp"

namespace kestovane {

// What start-up registers with the window shell before building it. The GTK shell
// implements it; tests use a fake that needs no display.
class ShellBuilder {
 public:
  // A reply (none when the process is ending) or a rejection text.
  using CommandHandler =
      std::function<std::expected<std::optional<nlohmann::json>, std::string>(std::string_view command, Shell& shell)>;
  // Runs once during the build, after logging is active and the window exists; gets the
  // command-line arguments without the program path.
  using SetupHook = std::function<void(Shell& shell, const std::vector<std::string>& arguments)>;

  virtual ~ShellBuilder() = default;
  virtual void register_logging(log::Level maximum) = 0;
  virtual void register_command_handler(CommandHandler handler) = 0;
  virtual void register_setup(SetupHook hook) = 0;
  // Activates logging, creates the window `main`, then runs the setup hook; nothing that
  // can fail comes after the hook. The error is a printable cause.
  virtual std::expected<void, std::string> build() = 0;
  // Every run event of the shell (the self-updater's steps) reaches this callback on the
  // main thread, one at a time.
  using RunEventCallback = std::function<void(Shell& shell, const RunEvent& event)>;

  // Hands the calling thread to the event loop until it ends.
  virtual void run(RunEventCallback on_event) = 0;
};

// The loading pipeline as start-up starts it; tests put a recorder in its place.
using Pipeline = std::function<void(Shell& shell, LoaderStateHandle state)>;

// The setup hook: saves the arguments in the state and starts `pipeline` on a thread of
// its own that nothing waits for.
void setup_loader(Shell& shell, const std::vector<std::string>& arguments, LoaderStateHandle state,
                  Pipeline pipeline);

// The main routine: the executable's path kept, level, "L: " line, state, registrations,
// build, event loop or the fallback. `arguments` starts with the program path. Returns the
// process's exit status.
int main_routine(std::span<const std::string> arguments, ShellBuilder& builder, Pipeline pipeline);

}  // namespace kestovane
