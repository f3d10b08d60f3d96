/*
 * Test doubles for Shell. RecordingShell keeps every call it receives under one mutex and can be
 * told through the fail_ methods to refuse later emits, hides or restarts. progress() and
 * loader_errors() decode its recorded events. CountingShell keeps only a count, the last progress
 * and the error names, so its memory stays flat however many events arrive.
 */
#include "support/recording_shell.hpp"

#include "support/sequence.hpp"

namespace kestovane::testing {

std::expected<void, std::string> RecordingShell::emit_to_all(std::string_view event, const nlohmann::json& payload) {
  std::lock_guard lock(mutex_);
  // A set failure is never cleared: every later emit fails with the same text and records nothing.
  if (emit_failure_) return std::unexpected(*emit_failure_);
  // The sequence is drawn under the lock, so events_ stays in sequence order.
  events_.push_back({std::string(event), payload, next_sequence()});
  return {};
}

bool RecordingShell::has_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  // windows_ starts with "main", and its std::less<> comparator lets a string_view be looked up
  // without building a string.
  return windows_.contains(label);
}

std::expected<void, std::string> RecordingShell::hide_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  if (hide_failure_) return std::unexpected(*hide_failure_);
  // Labels are recorded whether or not has_window would report them.
  hidden_.emplace_back(label);
  return {};
}

void RecordingShell::game_starting(bool starting) {
  std::lock_guard lock(mutex_);
  game_starts_.push_back(starting);
}

std::expected<void, std::string> RecordingShell::restart(const std::vector<std::string>& arguments) {
  std::lock_guard lock(mutex_);
  if (restart_failure_) return std::unexpected(*restart_failure_);
  // Only the arguments of the last successful restart are kept.
  restarted_with_ = arguments;
  return {};
}

void RecordingShell::fail_emits(std::string text) {
  std::lock_guard lock(mutex_);
  emit_failure_ = std::move(text);
}

void RecordingShell::fail_hide(std::string text) {
  std::lock_guard lock(mutex_);
  hide_failure_ = std::move(text);
}

void RecordingShell::fail_restart(std::string text) {
  std::lock_guard lock(mutex_);
  restart_failure_ = std::move(text);
}

void RecordingShell::remove_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  windows_.erase(std::string(label));
}

std::vector<RecordedEvent> RecordingShell::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<std::string> RecordingShell::progress() const {
  std::vector<std::string> out;
  // events() copies under the lock, so the JSON is read unlocked; at() throws on a progress event
  // without status or progress, and {"status": "download", "progress": 42} gives "download|42".
  for (const auto& event : events()) {
    if (event.name != "progress") continue;
    out.push_back(event.payload.at("status").get<std::string>() + "|" +
                  std::to_string(event.payload.at("progress").get<std::uint64_t>()));
  }
  return out;
}

std::vector<std::string> RecordingShell::loader_errors() const {
  std::vector<std::string> out;
  for (const auto& event : events()) {
    if (event.name == "loader-error") out.push_back(event.payload.at("errorType").get<std::string>());
  }
  return out;
}

std::vector<std::string> RecordingShell::hidden_windows() const {
  std::lock_guard lock(mutex_);
  return hidden_;
}

std::vector<bool> RecordingShell::game_starts() const {
  std::lock_guard lock(mutex_);
  return game_starts_;
}

std::optional<std::vector<std::string>> RecordingShell::restarted_with() const {
  std::lock_guard lock(mutex_);
  return restarted_with_;
}

std::expected<void, std::string> CountingShell::emit_to_all(std::string_view event, const nlohmann::json& payload) {
  std::lock_guard lock(mutex_);
  if (event == "progress") {
    ++progress_count_;
    last_progress_ = payload.at("status").get<std::string>() + "|" +
                     std::to_string(payload.at("progress").get<std::uint64_t>());
  } else if (event == "loader-error") {
    loader_errors_.push_back(payload.at("errorType").get<std::string>());
  }
  // Other event names are dropped, and this shell never fails an emit.
  return {};
}

std::uint64_t CountingShell::progress_count() const {
  std::lock_guard lock(mutex_);
  return progress_count_;
}

std::string CountingShell::last_progress() const {
  std::lock_guard lock(mutex_);
  return last_progress_;
}

std::vector<std::string> CountingShell::loader_errors() const {
  std::lock_guard lock(mutex_);
  return loader_errors_;
}

}  // namespace kestovane::testing
