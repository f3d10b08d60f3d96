#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace kestovane::testing {

// One run of a program in a process of its own.
struct ChildSpec {
  std::string program;  // a path, or a bare name that is looked up on this process's PATH
  std::vector<std::string> arguments;
  std::filesystem::path folder;                // its working folder; empty: this process's
  std::map<std::string, std::string> environment;  // set on top of this process's environment
  // Killed after this long: only a program that hangs meets it, as a sanitizer build on a
  // busy machine takes seconds just to start.
  std::chrono::milliseconds limit{std::chrono::minutes(2)};
};

struct ChildRun {
  bool timed_out = false;
  int status = -1;  // the exit status, or -1 when a signal ended it
  std::string out;
  std::string err;
};

// Starts the program, waits for its end (or kills it at the limit) and gives its output.
ChildRun run_child(const ChildSpec& spec);

// Whether `text` holds a report of AddressSanitizer or UndefinedBehaviorSanitizer.
bool has_sanitizer_report(const std::string& text);

}  // namespace kestovane::testing
