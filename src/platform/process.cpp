#include "platform/process.hpp"

#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

extern char** environ;

namespace kestovane::platform {

std::optional<std::filesystem::path> executable_path() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return path;
}

std::expected<void, std::string> start_process(const std::filesystem::path& program,
                                               const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  std::string program_text = program.string();
  argv.push_back(program_text.data());
  std::vector<std::string> copies(arguments);
  for (auto& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);

  pid_t child = 0;
  int result = ::posix_spawn(&child, program_text.c_str(), nullptr, nullptr, argv.data(), environ);
  if (result != 0) return std::unexpected(std::string(std::strerror(result)));
  return {};
}

void exit_process(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(code);
}

std::expected<void, std::string> restart_self(const std::vector<std::string>& arguments) {
  auto program = executable_path();
  if (!program) exit_process(0);
  auto started = start_process(*program, arguments);
  if (!started) return started;
  exit_process(0);
}

}  // namespace kestovane::platform
