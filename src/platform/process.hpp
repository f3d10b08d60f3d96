#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Starting and ending processes.
namespace kestovane::platform {

// The running executable's path.
std::optional<std::filesystem::path> executable_path();

// Starts `program` with `arguments` (after the program path), without a shell in between,
// and does not wait for it.
std::expected<void, std::string> start_process(const std::filesystem::path& program,
                                               const std::vector<std::string>& arguments);

// Flushes standard output and ends the process at once with `code`.
[[noreturn]] void exit_process(int code);

// Starts the running executable again with `arguments`, then ends this process with 0.
// Returns only when the new process could not be started. When the executable's path is
// unknown, nothing is started and the process still ends with 0.
std::expected<void, std::string> restart_self(const std::vector<std::string>& arguments);

}  // namespace kestovane::platform
