#include <string>
#include <vector>

#include "main/run_loader.hpp"
#include "main/startup.hpp"
#include "platform/process.hpp"
#include "shell/gtk/gtk_shell.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv, argv + argc);
  // The shell lives until the process ends: the pipeline's thread keeps a reference to it.
  static kestovane::shell_gtk::GtkShell shell(arguments);
  int status = kestovane::main_routine(arguments, shell, kestovane::run_loader);
  // The pipeline's thread may still run; the process ends here without unwinding it.
  kestovane::platform::exit_process(status);
}
