#include "updater_fixture.hpp"

#include <type_traits>

namespace kestovane::testing {
namespace {

std::string optional_number(const std::optional<std::uint64_t>& number) {
  return number ? std::to_string(*number) : "null";
}

// Maps each run-event alternative to a short word, with progress as "progress 16384/null" when no
// length is known. Any alternative not listed becomes "other".
std::string describe(const RunEvent& event) {
  return std::visit(
      [](const auto& kind) -> std::string {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<Kind, UpdateAvailable>) return "available " + kind.version;
        if constexpr (std::is_same_v<Kind, UpdatePending>) return "pending";
        if constexpr (std::is_same_v<Kind, UpdateDownloadProgress>) {
          return "progress " + std::to_string(kind.chunk_length) + "/" + optional_number(kind.content_length);
        }
        if constexpr (std::is_same_v<Kind, UpdateDownloaded>) return "downloaded";
        if constexpr (std::is_same_v<Kind, AppUpdated>) return "updated";
        if constexpr (std::is_same_v<Kind, AlreadyUpToDate>) return "up to date";
        if constexpr (std::is_same_v<Kind, UpdateError>) return "error";
        return "other";
      },
      event);
}

}  // namespace

updater::PageEmitter UpdaterRecorder::page_emitter() {
  // The emitter always reports success, so recording never makes a send fail.
  return [this](std::string_view event, const nlohmann::json& payload) -> std::expected<void, std::string> {
    std::lock_guard lock(mutex_);
    page_.emplace_back(std::string(event), payload);
    return {};
  };
}

updater::RunEventSink UpdaterRecorder::run_event_sink() {
  return [this](RunEvent event) {
    std::lock_guard lock(mutex_);
    run_.push_back(std::move(event));
  };
}

std::vector<std::string> UpdaterRecorder::page() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> lines;
  for (const auto& [event, payload] : page_) {
    if (event == "updater://state") continue;
    if (event == "updater://available") {
      lines.push_back("available " + payload.dump());
    } else if (event == "updater://status") {
      lines.push_back("status " + payload.at("status").get<std::string>());
      // Flags a payload whose error key does not match its status: an ERROR status must carry
      // "error" and any other status must not. For example, {"status":"DONE","error":"x"} reads
      // "status DONE (error key out of place)".
      if (payload.contains("error") != (payload.at("status") == "ERROR")) lines.back() += " (error key out of place)";
    } else if (event == "updater://download-progress") {
      lines.push_back("progress " + payload.at("chunkLength").dump() + "/" + payload.at("contentLength").dump());
    } else {
      lines.push_back("unknown " + event);
    }
  }
  return lines;
}

std::vector<std::string> UpdaterRecorder::states() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> lines;
  for (const auto& [event, payload] : page_) {
    if (event != "updater://state") continue;
    std::string stage = payload.at("stage");
    std::string line = stage;
    // The version is added only for offered and installed, progress wherever it is non-null, and
    // the error only for failed. For example, {"stage":"downloading","progress":40} gives
    // "downloading 40".
    if (stage == "offered" || stage == "installed") line += " " + payload.at("version").get<std::string>();
    if (!payload.at("progress").is_null()) line += " " + payload.at("progress").dump();
    if (stage == "failed") line += " " + payload.at("error").get<std::string>();
    lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> UpdaterRecorder::run() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> lines;
  for (const auto& event : run_) lines.push_back(describe(event));
  return lines;
}

std::string UpdaterRecorder::last_error() const {
  std::lock_guard lock(mutex_);
  // Searches from the newest event backwards, so the most recent error wins; returns "" when there
  // is none.
  for (auto it = page_.rbegin(); it != page_.rend(); ++it) {
    if (it->first == "updater://status" && it->second.at("status") == "ERROR") return it->second.at("error");
  }
  return "";
}

std::vector<RunEvent> UpdaterRecorder::run_events() const {
  std::lock_guard lock(mutex_);
  // Returns a copy taken under the lock, so the caller can read it while the updater keeps
  // recording.
  return run_;
}

}  // namespace kestovane::testing
