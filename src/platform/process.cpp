#include "platform/process.hpp"

#include <dlfcn.h>
#include <spawn.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace kestovane::platform {
namespace {

std::optional<std::filesystem::path> running_executable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return path;
}

// The thread that ends the process (none until one does), and the status it ends it with.
std::atomic<std::thread::id> ending_thread;
std::atomic<int> ending_status{0};
std::atomic<std::chrono::milliseconds::rep> ending_limit_ms{default_ending_limit.count()};

// Returns on the thread that ends the process, which is the calling one unless another
// thread got there first; then this one waits for that end, up to the ending limit.
void claim_ending(int status) {
  std::thread::id none;
  if (ending_thread.compare_exchange_strong(none, std::this_thread::get_id())) {
    ending_status = status;
    return;
  }
  if (none == std::this_thread::get_id()) return;
  std::this_thread::sleep_for(std::chrono::milliseconds(ending_limit_ms.load()));
  // Without flushing: the ending thread may be stuck holding a stream's lock.
  ::_exit(ending_status);
}

}  // namespace

void set_ending_limit(std::chrono::milliseconds limit) { ending_limit_ms = limit.count(); }

std::optional<std::filesystem::path> executable_path() {
  static const std::optional<std::filesystem::path> at_start = running_executable();
  return at_start;
}

std::expected<void, std::string> start_process(const std::filesystem::path& program,
                                               const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  std::string program_text = program.string();
  argv.push_back(program_text.data());
  std::vector<std::string> copies(arguments);
  for (auto& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);

  // Descriptors that lack O_CLOEXEC (GLib and the Java VM keep several) would otherwise pass
  // into the new program, and along a chain of restarts pile up.
  posix_spawn_file_actions_t actions;
  if (::posix_spawn_file_actions_init(&actions) != 0) std::abort();
  int closing = ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (closing != 0) {
    ::posix_spawn_file_actions_destroy(&actions);
    return std::unexpected(std::string(std::strerror(closing)));
  }
  pid_t child = 0;
  int result = ::posix_spawn(&child, program_text.c_str(), &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (result != 0) return std::unexpected(std::string(std::strerror(result)));
  return {};
}

void exit_process(int code) {
  claim_ending(code);
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(code);
}

void end_process(int code) {
  claim_ending(code);
  // The C library's exit, past any exit() that this program defines to come here.
  using Exit = void (*)(int);
  static const auto c_exit = reinterpret_cast<Exit>(::dlsym(RTLD_NEXT, "exit"));
  if (c_exit == nullptr) exit_process(code);
  c_exit(code);
  std::abort();
}

std::expected<void, std::string> restart_self(const std::vector<std::string>& arguments) {
  auto program = executable_path();
  if (!program) exit_process(0);
  auto started = start_process(*program, arguments);
  if (!started) return started;
  exit_process(0);
}

}  // namespace kestovane::platform
