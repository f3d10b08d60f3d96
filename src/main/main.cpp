#include <string>
#include <vector>

#include "main/run_loader.hpp"
#include "main/startup.hpp"
#include "platform/process.hpp"
#include "shell/gtk/gtk_shell.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv, argv + argc);
  // The shell lives until the process ends and is never destroyed: the pipeline's thread
  // keeps a reference to it, and the game may end the process with exit() from one of its
  // own threads while the event loop still runs.
  auto& shell = *new kestovane::shell_gtk::GtkShell(arguments);
  int status = kestovane::main_routine(arguments, shell, kestovane::run_loader);
  // The pipeline's thread may still run; the process ends here without unwinding it.
  kestovane::platform::exit_process(status);
}
