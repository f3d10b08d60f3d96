#pragma once

#include <condition_variable>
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

// The window shell's self-updater. The page asks for a check ("updater://check") and an
// install ("updater://install"); the updater answers the page with "updater://available",
// "updater://status" and "updater://download-progress", and reports each step as a run event.
namespace kestovane::updater {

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
  void check();
  void install();

  // The page's requests: "updater://check" and "updater://install" queue their step;
  // false for any other event.
  bool on_page_event(std::string_view event);

  // Blocks until every queued step has run.
  void wait_until_idle();

 private:
  void enqueue(void (Updater::*step)());
  void work();
  void run_check();
  void run_install();
  std::expected<std::optional<UpdateManifest>, std::string> find_update() const;
  std::expected<std::string, std::string> download(const std::string& url);
  std::expected<void, std::string> install_package(const std::string& package, const std::string& signature) const;
  void send(std::string_view event, const nlohmann::json& payload) const;
  void send_status(std::string_view status) const;
  void fail(const std::string& error) const;

  UpdaterSettings settings_;
  PageEmitter emit_;
  RunEventSink deliver_;
  std::optional<UpdateManifest> offered_;  // touched by the worker thread only

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<void (Updater::*)()> queue_;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace kestovane::updater
