#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Starting and ending processes.
namespace kestovane::platform {

// The running executable's absolute path, as the kernel names it on the first call; later
// calls give the same path. Start-up asks first: once an update has renamed a new launcher
// over the executable, the kernel names the running file "<path> (deleted)", while the path
// kept from the start names the new launcher.
std::optional<std::filesystem::path> executable_path();

// Starts `program` with `arguments` (after the program path), without a shell in between,
// and does not wait for it. The new program gets standard input, output and error only.
std::expected<void, std::string> start_process(const std::filesystem::path& program,
                                               const std::vector<std::string>& arguments);

// The process ends once. The first thread to end it, by one of the two calls below or by
// exit() from anywhere in the process, ends it; any other thread that tries to while it
// ends waits for the end, so that the exit handlers and static destructors never run on two
// threads at once. The thread that is ending may end again (an exit handler that calls exit).
// A waiting thread may hold what an exit handler needs (Xlib's lock of a display that went
// away is held by the thread that found it gone), so after the ending limit it ends the
// process itself, at once, with the first one's status.

inline constexpr std::chrono::milliseconds default_ending_limit{3000};

// Sets the ending limit for the rest of the process.
void set_ending_limit(std::chrono::milliseconds limit);

// Flushes standard output and ends the process at once with `code`, without exit handlers.
[[noreturn]] void exit_process(int code);

// Ends the process with `code` through the C library's exit: exit handlers and static
// destructors run.
[[noreturn]] void end_process(int code);

// Starts the executable at executable_path() again with `arguments`, then ends this process
// with 0.
// Returns only when the new process could not be started. When the executable's path is
// unknown, nothing is started and the process still ends with 0.
std::expected<void, std::string> restart_self(const std::vector<std::string>& arguments);

}  // namespace kestovane::platform
