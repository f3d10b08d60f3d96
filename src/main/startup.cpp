#include "main/startup.hpp"

#include <cstdio>
#include <system_error>
#include <thread>
#include <utility>

#include "main/commands.hpp"
#include "main/run_events.hpp"
#include "platform/process.hpp"

namespace kestovane {
namespace {

constexpr std::string_view log_target = "kestovane";

}  // namespace

void setup_loader(Shell& shell, const std::vector<std::string>& arguments, LoaderStateHandle state,
                  Pipeline pipeline) {
  {
    std::lock_guard lock(state->mutex);
    state->state.saved_args = arguments;
  }
  // The shell lives until the process ends, so the detached thread may keep a reference.
  try {
    std::thread(std::move(pipeline), std::ref(shell), std::move(state)).detach();
  } catch (const std::system_error& error) {
    // Without a thread for the pipeline nothing can load: end at once, without unwinding.
    std::fprintf(stderr, "Failed building the Runtime: %s\n", error.what());
    platform::exit_process(101);
  }
}

int main_routine(std::span<const std::string> arguments, ShellBuilder& builder, Pipeline pipeline) {
  // Kept from now on: the path still names the launcher after an update has replaced it.
  platform::executable_path();
  log::Level level = log::level_from_arguments(arguments);
  log::print_level_line(level);

  LoaderStateHandle state = make_loader_state();

  builder.register_logging(level);
  builder.register_command_handler(
      [state](std::string_view command, Shell& shell) { return invoke_handler(command, *state, shell); });
  builder.register_setup([state, pipeline = std::move(pipeline)](Shell& shell, const std::vector<std::string>& args) {
    setup_loader(shell, args, state, pipeline);
  });

  auto built = builder.build();
  if (!built) {
    log::error(log_target, "Error starting app, starting with a fallback: {}", built.error());
    std::lock_guard lock(state->mutex);
    state->state.start_game = true;
    return 0;
  }
  builder.run([state](Shell& shell, const RunEvent& event) { on_run_event(shell, *state, event); });
  return 0;
}

}  // namespace kestovane
