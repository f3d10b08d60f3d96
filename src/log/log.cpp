/*
 * Keeps the process-wide maximum level in an atomic and the output sink in a slot that is never
 * freed, guarded by a mutex. record checks enabled before formatting, so a filtered-out message is
 * never formatted. write stamps the line with the current UTC time through format_line and passes
 * it to the sink under the slot's lock, which keeps lines from different threads apart.
 * replace_sink swaps the sink under the same lock.
 */
#include "log/log.hpp"

#include <array>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace kestovane::log {
namespace {

// Starts at Off, so nothing is written until activate is called.
std::atomic<Level> current_maximum{Level::Off};

// Each line goes out whole and is flushed at once: standard output is often a pipe or a
// file, and records of several threads must never interleave.
void write_to_stdout(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

struct SinkSlot {
  std::mutex mutex;
  Sink sink = write_to_stdout;
};

// Never destroyed: threads of GLib and of the game's VM may still log while the process
// runs its exit handlers.
SinkSlot& sink_slot() {
  // The static local is initialized once, even across threads. Its object is on the heap and is
  // never deleted, so its destructor never runs at exit.
  static SinkSlot& slot = *new SinkSlot;
  return slot;
}

}  // namespace

std::string_view level_name(Level level) {
  static constexpr std::array<std::string_view, 6> names{"OFF", "ERROR", "WARN", "INFO", "DEBUG", "TRACE"};
  // Indexes by the enum's value 0..5, so the array order must match Level's order.
  return names[static_cast<std::size_t>(level)];
}

Level level_from_arguments(std::span<const std::string> arguments) {
  // arguments[0] is the program path, so {"app", "debug"} gives Debug. Matching is case-sensitive:
  // "DEBUG" gives Off.
  if (arguments.size() < 2) return Level::Off;
  const std::string& argument = arguments[1];
  if (argument == "error") return Level::Error;
  if (argument == "warn") return Level::Warn;
  if (argument == "info") return Level::Info;
  if (argument == "debug") return Level::Debug;
  if (argument == "trace") return Level::Trace;
  return Level::Off;
}

void print_level_line(Level level) { write_to_stdout(fmt::format("L: {}\n", level_name(level))); }

void activate(Level maximum) { current_maximum.store(maximum, std::memory_order_release); }

Level maximum_level() { return current_maximum.load(std::memory_order_acquire); }

bool enabled(Level level) {
  Level maximum = maximum_level();
  // Off never passes on either side. With maximum Info (3), Warn (2) passes and Debug (4) does
  // not.
  return level != Level::Off && maximum != Level::Off && static_cast<int>(level) <= static_cast<int>(maximum);
}

std::string format_line(std::chrono::system_clock::time_point when, Level level, std::string_view target,
                        std::string_view message) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm utc{};
  // gmtime_r is the reentrant POSIX form. tm_year counts from 1900 and tm_mon from 0, hence the
  // additions below.
  gmtime_r(&seconds, &utc);
  return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}\n", utc.tm_year + 1900, utc.tm_mon + 1,
                     utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, level_name(level), target, message);
}

Sink replace_sink(Sink sink) {
  SinkSlot& slot = sink_slot();
  std::lock_guard lock(slot.mutex);
  Sink previous = std::move(slot.sink);
  // An empty function is replaced by the stdout writer, so write always has something to call.
  slot.sink = sink ? std::move(sink) : Sink(write_to_stdout);
  return previous;
}

void write(Level level, std::string_view target, std::string_view message) {
  // Formatted before the lock is taken, so the lock covers only the sink call.
  std::string line = format_line(std::chrono::system_clock::now(), level, target, message);
  SinkSlot& slot = sink_slot();
  std::lock_guard lock(slot.mutex);
  // The sink runs with the non-recursive mutex held, so a sink must not call write itself.
  slot.sink(line);
}

}  // namespace kestovane::log
