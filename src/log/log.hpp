#pragma once

#include <chrono>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

// The process-wide logging facade: one maximum level, records written to standard output
// as "[YYYY-MM-DD][HH:MM:SS][LEVEL][target] message", the time in UTC.
namespace kestovane::log {

enum class Level : int { Off = 0, Error, Warn, Info, Debug, Trace };

// The upper-case name printed for a level ("OFF", "ERROR", ...).
std::string_view level_name(Level level);

// The level named by the first argument after the program path; Off for anything else.
Level level_from_arguments(std::span<const std::string> arguments);

// Writes "L: " and the level's name as a plain line on standard output.
void print_level_line(Level level);

// The maximum level stays Off until the window shell activates logging.
void activate(Level maximum);
Level maximum_level();
bool enabled(Level level);

// One formatted log line, line feed included.
std::string format_line(std::chrono::system_clock::time_point when, Level level, std::string_view target,
                        std::string_view message);

// Where whole lines go; standard output unless a test replaces it. Returns the previous sink.
using Sink = std::function<void(std::string_view line)>;
Sink replace_sink(Sink sink);

// Formats and writes one record that has passed the level filter.
void write(Level level, std::string_view target, std::string_view message);

template <typename... Args>
void record(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (!enabled(level)) return;
  write(level, target, fmt::format(format, std::forward<Args>(args)...));
}

template <typename... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  record(Level::Error, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  record(Level::Warn, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  record(Level::Info, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  record(Level::Debug, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void trace(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  record(Level::Trace, target, format, std::forward<Args>(args)...);
}

}  // namespace kestovane::log
