// Stands in for the launcher's executable: start-up's own road (main_routine) with a shell
// that needs no display. Where the event loop would run, it does what an installed update
// does to the running program, then presses the page's restart button:
// 1. renames the first file named by KESTOVANE_PROBE_REPLACEMENT (a list separated by ':')
//    over its own executable, the self-updater's way, and leaves the rest of the list to the
//    next launcher (without that variable it deletes its executable instead);
// 2. moves to another working folder and sets another PATH, as the launcher does once it
//    has prepared Java, and opens files without O_CLOEXEC, as GLib and the Java VM do;
// 3. invokes restart_or_exit, and prints the reply should one come.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "main/startup.hpp"
#include "platform/process.hpp"
#include "shell/updater/package.hpp"

namespace kestovane {
namespace {

class ProbeShell : public Shell {
 public:
  std::expected<void, std::string> emit_to_all(std::string_view, const nlohmann::json&) override { return {}; }
  bool has_window(std::string_view label) override { return label == "main"; }
  std::expected<void, std::string> hide_window(std::string_view) override { return {}; }
  void game_starting(bool) override {}
  std::expected<void, std::string> restart(const std::vector<std::string>& arguments) override {
    return platform::restart_self(arguments);
  }
};

class ProbeBuilder : public ShellBuilder {
 public:
  explicit ProbeBuilder(std::vector<std::string> arguments) : arguments_(std::move(arguments)) {}

  void register_logging(log::Level maximum) override { level_ = maximum; }
  void register_command_handler(CommandHandler handler) override { handler_ = std::move(handler); }
  void register_setup(SetupHook hook) override { setup_ = std::move(hook); }
  std::expected<void, std::string> build() override {
    log::activate(level_);
    setup_(shell_, arguments_);
    return {};
  }
  void run(RunEventCallback) override {
    if (!update_own_executable()) return;
    if (::chdir("/") != 0) std::perror("chdir");
    ::setenv("PATH", "/nonexistent", 1);
    for (const char* file : {"/dev/urandom", "/proc/meminfo"}) {
      if (::open(file, O_RDONLY) < 0) std::perror(file);
    }
    auto reply = handler_("restart_or_exit", shell_);
    if (!reply) {
      std::printf("rejected %s\n", reply.error().c_str());
    } else if (*reply) {
      std::printf("reply %s\n", (*reply)->dump().c_str());
    }
  }

 private:
  // The file is found the kernel's way, not through platform::executable_path(), so that
  // nothing but start-up has asked for the launcher's path before the restart.
  bool update_own_executable() {
    std::error_code error;
    auto target = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
      std::printf("no executable path\n");
      return false;
    }
    const char* replacements = std::getenv("KESTOVANE_PROBE_REPLACEMENT");
    if (replacements == nullptr) return ::unlink(target.c_str()) == 0;
    std::string_view list(replacements);
    std::string replacement(list.substr(0, list.find(':')));
    std::string rest(list.size() > replacement.size() ? list.substr(replacement.size() + 1) : "");
    ::setenv("KESTOVANE_PROBE_REPLACEMENT", rest.c_str(), 1);
    auto replaced = updater::replace_executable(replacement, target);
    if (!replaced) std::printf("cannot replace: %s\n", replaced.error().c_str());
    return replaced.has_value();
  }

  std::vector<std::string> arguments_;
  log::Level level_ = log::Level::Off;
  CommandHandler handler_;
  SetupHook setup_;
  ProbeShell shell_;
};

}  // namespace
}  // namespace kestovane

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv, argv + argc);
  kestovane::ProbeBuilder builder(std::vector<std::string>(arguments.begin() + 1, arguments.end()));
  return kestovane::main_routine(arguments, builder, [](kestovane::Shell&, kestovane::LoaderStateHandle) {});
}
