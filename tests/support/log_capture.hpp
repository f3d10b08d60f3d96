#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "log/log.hpp"

namespace kestovane::testing {

// Activates logging at `level` and collects every written line until destroyed, when
// logging goes back to Off and to standard output.
class LogCapture {
 public:
  explicit LogCapture(log::Level level = log::Level::Trace);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Every line without its date and time: "[LEVEL][target] message".
  std::vector<std::string> records() const;
  // The messages of the records of one target, in order.
  std::vector<std::string> messages(std::string_view target) const;
  // Every record with its place in the shared order of next_sequence().
  std::vector<std::pair<std::uint64_t, std::string>> sequenced_records() const;
  // Whether any record's message is exactly `message`.
  bool contains(std::string_view message) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::uint64_t, std::string>> lines_;
  log::Sink previous_;
};

}  // namespace kestovane::testing
