#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/shell.hpp"

namespace kestovane::testing {

struct RecordedEvent {
  std::string name;
  nlohmann::json payload;
  std::uint64_t sequence = 0;  // from next_sequence(), shared with LogCapture
};

// A Shell that records what the core asks of it, in order, and can be told to fail.
class RecordingShell : public Shell {
 public:
  std::expected<void, std::string> emit_to_all(std::string_view event, const nlohmann::json& payload) override;
  bool has_window(std::string_view label) override;
  std::expected<void, std::string> hide_window(std::string_view label) override;
  void game_starting(bool starting) override;
  std::expected<void, std::string> restart(const std::vector<std::string>& arguments) override;

  // What the next calls do.
  void fail_emits(std::string text);
  void fail_hide(std::string text);
  void fail_restart(std::string text);
  void remove_window(std::string_view label);

  std::vector<RecordedEvent> events() const;
  // The `progress` events as "status|percentage", in order.
  std::vector<std::string> progress() const;
  // The `errorType` of every `loader-error` event, in order.
  std::vector<std::string> loader_errors() const;
  std::vector<std::string> hidden_windows() const;
  // What the core said of the game's start, in order.
  std::vector<bool> game_starts() const;
  std::optional<std::vector<std::string>> restarted_with() const;

 private:
  mutable std::mutex mutex_;
  std::vector<RecordedEvent> events_;
  std::set<std::string, std::less<>> windows_{"main"};
  std::vector<std::string> hidden_;
  std::vector<bool> game_starts_;
  std::optional<std::vector<std::string>> restarted_with_;
  std::optional<std::string> emit_failure_;
  std::optional<std::string> hide_failure_;
  std::optional<std::string> restart_failure_;
};

// A Shell that keeps of the `progress` events only their number and the last one, so that
// a test can measure memory while events pour in, and of the `loader-error` events their
// names; other events are dropped.
class CountingShell : public Shell {
 public:
  std::expected<void, std::string> emit_to_all(std::string_view event, const nlohmann::json& payload) override;
  bool has_window(std::string_view label) override { return label == "main"; }
  std::expected<void, std::string> hide_window(std::string_view) override { return {}; }
  void game_starting(bool) override {}
  std::expected<void, std::string> restart(const std::vector<std::string>&) override { return {}; }

  std::uint64_t progress_count() const;
  // "status|percentage" of the last `progress` event, empty before the first.
  std::string last_progress() const;
  // The `errorType` of every `loader-error` event, in order.
  std::vector<std::string> loader_errors() const;

 private:
  mutable std::mutex mutex_;
  std::uint64_t progress_count_ = 0;
  std::string last_progress_;
  std::vector<std::string> loader_errors_;
};

}  // namespace kestovane::testing
