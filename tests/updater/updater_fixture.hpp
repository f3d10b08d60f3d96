#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/updater/updater.hpp"

namespace kestovane::testing {

// Collects what the updater sends to the page and to the run-event callback.
class UpdaterRecorder {
 public:
  updater::PageEmitter page_emitter();
  updater::RunEventSink run_event_sink();

  // The protocol's page events in order: "available {...}", "status PENDING",
  // "progress 4096/null", ...
  std::vector<std::string> page() const;
  // The standings sent as "updater://state", in order: "offered 1.1.0", "downloading",
  // "downloading 40", "installing 100", "failed <error>", "installed 1.1.0", "none".
  std::vector<std::string> states() const;
  // The run events in order: "available 1.1.0", "pending", "progress 4096/10000", "error", ...
  std::vector<std::string> run() const;
  // The `error` of the last "updater://status" event with status "ERROR".
  std::string last_error() const;
  std::vector<RunEvent> run_events() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, nlohmann::json>> page_;
  std::vector<RunEvent> run_;
};

}  // namespace kestovane::testing
