#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/run_event.hpp"
#include "shell/updater/manifest.hpp"

// The window shell's self-updater. The page asks for a check ("updater://check"), an
// install ("updater://install") and the end of a failure card ("updater://dismiss"); the
// updater answers the page with "updater://available", "updater://status" and
// "updater://download-progress", reports each step as a run event, and sends where the
// update stands as "updater://state" every time that changes.
namespace kestovane::updater {

// Where the update stands: what the page's update card shows.
struct UpdateStanding {
  enum class Stage { None, Offered, Downloading, Installing, Failed, Installed };
  Stage stage = Stage::None;
  // The update offered, or the one being (or that was) installed.
  std::string version;
  std::optional<std::string> date;
  std::string notes;
  // The install's own percentage, 0 to 100; none while no length is known.
  std::optional<std::uint32_t> progress;
  std::string error;  // when failed

  bool operator==(const UpdateStanding&) const = default;
};

// The payload of "updater://state": every field, null where the stage has none.
nlohmann::json standing_json(const UpdateStanding& standing);

// The share of `length` that `received` bytes are, in whole percent, 0 to 100.
std::uint32_t install_percentage(std::uint64_t received, std::uint64_t length);

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // manifest addresses, tried in order
  std::string public_key;              // Base64 of the minisign public-key file
  std::string current_version;         // what a manifest's version must be newer than
  std::filesystem::path executable;    // the file that an update replaces
  std::string platform_key;            // the manifest's `platforms` entry to use
  std::filesystem::path scratch_parent;  // where packages are unpacked
};

// The build's settings: its endpoints, key and package version, the running executable,
// "linux-x86_64" and the system's temporary folder.
UpdaterSettings default_settings();

// Sends an event to the page; may be called from the updater's worker thread.
using PageEmitter = std::function<std::expected<void, std::string>(std::string_view event, const nlohmann::json&)>;
// Hands a run event over to the main thread's run-event callback.
using RunEventSink = std::function<void(RunEvent)>;

class Updater {
 public:
  Updater(UpdaterSettings settings, PageEmitter emit, RunEventSink deliver);
  // Waits for the step under way; steps still queued are dropped.
  ~Updater();
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  // Queue a step and return at once; the worker thread runs the steps one after another.
  // A check is asked only while nothing is installed, installing or failed; an install is
  // taken only from an offer, and stands as downloading from the moment it is queued.
  void check();
  void install();
  // The player has closed the failure card: the standing is none again.
  void dismiss();

  // The page's requests: "updater://check", "updater://install" and "updater://dismiss";
  // false for any other event.
  bool on_page_event(std::string_view event);

  UpdateStanding standing() const;

  // Blocks until every queued step has run.
  void wait_until_idle();

 private:
  using Step = std::function<void()>;
  void enqueue(Step step);
  void work();
  bool may_check() const;  // with mutex_ held
  void run_check();
  void stand_on(const std::optional<UpdateManifest>& found);
  void run_install(const UpdateManifest& update);
  void refuse_install();
  std::expected<std::optional<UpdateManifest>, std::string> find_update() const;
  std::expected<std::string, std::string> download(const std::string& url);
  void note_download(std::uint64_t received, std::optional<std::uint64_t> length);
  // Changes the standing and tells the page, both under the lock, so that the page gets
  // the standings in the order in which they were taken, whichever thread takes them.
  void change_standing(const std::function<void(UpdateStanding&)>& change);
  void send_standing() const;  // with mutex_ held
  std::expected<void, std::string> install_package(const std::string& package, const std::string& signature) const;
  void send(std::string_view event, const nlohmann::json& payload) const;
  void send_status(std::string_view status) const;
  void fail(const std::string& error) const;
  void fail_install(const std::string& error);

  UpdaterSettings settings_;
  PageEmitter emit_;
  RunEventSink deliver_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  UpdateStanding standing_;
  std::optional<UpdateManifest> offered_;  // what an install takes, while the standing is offered
  std::deque<Step> queue_;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace kestovane::updater
