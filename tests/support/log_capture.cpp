/*
 * Captures log output for tests by swapping the log sink for one that stores each written line,
 * tagged with next_sequence(), under a mutex. The accessors copy the stored lines out under the
 * lock and strip the leading date and time. messages() and contains() then parse those stripped
 * records further.
 */
#include "support/log_capture.hpp"

#include "support/sequence.hpp"

namespace kestovane::testing {
namespace {

// "[2024-01-31][13:05:09]" is 22 characters; the line feed is dropped too.
std::string without_time(const std::string& line) {
  // Lines of 22 characters or fewer are kept whole rather than cut to nothing.
  std::string record = line.size() > 22 ? line.substr(22) : line;
  if (!record.empty() && record.back() == '\n') record.pop_back();
  return record;
}

}  // namespace

LogCapture::LogCapture(log::Level level) {
  previous_ = log::replace_sink([this](std::string_view line) {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(next_sequence(), std::string(line));
  });
  log::activate(level);
}

LogCapture::~LogCapture() {
  log::activate(log::Level::Off);
  log::replace_sink(std::move(previous_));
}

std::vector<std::string> LogCapture::records() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> records;
  for (const auto& [sequence, line] : lines_) records.push_back(without_time(line));
  return records;
}

std::vector<std::pair<std::uint64_t, std::string>> LogCapture::sequenced_records() const {
  std::lock_guard lock(mutex_);
  std::vector<std::pair<std::uint64_t, std::string>> records;
  for (const auto& [sequence, line] : lines_) records.emplace_back(sequence, without_time(line));
  return records;
}

std::vector<std::string> LogCapture::messages(std::string_view target) const {
  std::string marker = "][" + std::string(target) + "] ";
  std::vector<std::string> messages;
  // records() takes the lock itself, so this loop does not lock again; the mutex is not recursive.
  for (const auto& record : records()) {
    auto at = record.find(marker);
    // The marker must sit at the first ']', right after the level: for target "http",
    // "[INFO][http] done" gives "done", but the same marker inside another target's message does
    // not match.
    if (at != std::string::npos && at == record.find(']')) messages.push_back(record.substr(at + marker.size()));
  }
  return messages;
}

bool LogCapture::contains(std::string_view message) const {
  for (const auto& record : records()) {
    auto at = record.find("] ");
    if (at != std::string::npos && record.substr(at + 2) == message) return true;
  }
  return false;
}

void LogCapture::clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
}

}  // namespace kestovane::testing
