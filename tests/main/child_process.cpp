/*
 * Runs a program in a child process with posix_spawnp and sends its output and error streams to
 * two files in a temporary folder. It polls for the child's end until a deadline, kills it once
 * the deadline passes, then reads both files back. The child's environment is this process's, with
 * the spec's entries replacing any of the same name.
 */
#include "main/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <thread>

#include "support/temp_dir.hpp"

extern char** environ;

namespace kestovane::testing {
namespace {

// Keeps each inherited entry whose name (the text before the first '=') is not overridden, then
// appends the overrides. For example, PATH=/bin with override PATH=/x yields only PATH=/x, placed
// after the kept entries.
std::vector<std::string> environment_with(const std::map<std::string, std::string>& overrides) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text(*entry);
    if (!overrides.contains(text.substr(0, text.find('=')))) entries.push_back(std::move(text));
  }
  for (const auto& [name, value] : overrides) entries.push_back(name + "=" + value);
  return entries;
}

// The pointers point into `texts`, so that vector must outlive them and not grow; the closing null
// ends the list as exec expects.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (auto& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

}  // namespace

ChildRun run_child(const ChildSpec& spec) {
  TempDir output;
  std::string out_path = (output.path() / "out").string();
  std::string err_path = (output.path() / "err").string();

  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!spec.folder.empty()) ::posix_spawn_file_actions_addchdir_np(&actions, spec.folder.c_str());

  std::vector<std::string> argv_texts{spec.program};
  argv_texts.insert(argv_texts.end(), spec.arguments.begin(), spec.arguments.end());
  std::vector<std::string> env_texts = environment_with(spec.environment);
  auto argv = pointers(argv_texts);
  auto envp = pointers(env_texts);

  pid_t child = 0;
  // posix_spawnp returns an errno code instead of setting errno, hence strerror(started); once it
  // returns, the file actions may be destroyed.
  int started = ::posix_spawnp(&child, spec.program.c_str(), &actions, nullptr, argv.data(), envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  if (started != 0) throw std::runtime_error("cannot start " + spec.program + ": " + std::strerror(started));

  ChildRun run;
  auto deadline = std::chrono::steady_clock::now() + spec.limit;
  int wait_status = 0;
  while (::waitpid(child, &wait_status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      run.timed_out = true;
      ::kill(child, SIGKILL);
      ::waitpid(child, &wait_status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Only a normal exit sets status; a child ended by a signal, including the kill above, keeps -1.
  if (WIFEXITED(wait_status)) run.status = WEXITSTATUS(wait_status);
  run.out = read_file(out_path);
  run.err = read_file(err_path);
  return run;
}

bool has_sanitizer_report(const std::string& text) {
  return text.find("AddressSanitizer") != std::string::npos || text.find("LeakSanitizer") != std::string::npos ||
         text.find("runtime error:") != std::string::npos;
}

}  // namespace kestovane::testing
