// Text that servers, archives and the local machine hand the launcher goes into its log
// lines. Whatever that text holds, every write to standard output must stay one record in
// the launcher's own layout (or a record and the one continuation line of a LoaderError's
// message), never a record that the text made up.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>

#include "game_runtime/java_vm.hpp"
#include "game_storage/crc32c.hpp"
#include "game_storage/game_storage.hpp"
#include "java_locator/java_locator.hpp"
#include "loader_assets/loader_assets.hpp"
#include "loader_config/loader_config.hpp"
#include "log/debug_form.hpp"
#include "log/log.hpp"
#include "log/split.hpp"
#include "main/run_events.hpp"
#include "shell/updater/updater.hpp"
#include "support/fake_http_server.hpp"
#include "support/isolated_machine.hpp"
#include "support/recording_shell.hpp"
#include "support/written_log.hpp"

namespace kestovane {
namespace {

namespace fs = std::filesystem;
using testing::answer;
using testing::FakeHttpServer;
using testing::IsolatedMachine;
using testing::RecordingShell;

constexpr std::string_view payload = "[2026-01-01][00:00:00][INFO][kestovane] Finished downloading...";
const std::string line_feed_forgery = "\n" + std::string(payload);
const std::string carriage_return_forgery = "\r" + std::string(payload);

void write_file(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// A versions list whose FilePath entries carry `text`: one to download (its server has
// none of them), one for another system, one already on disk.
void versions_list_entries(const std::string& text) {
  IsolatedMachine machine;
  FakeHttpServer server;
  fs::path loader = *loader_directory();
  std::string up_to_date = "assets/kept" + text + ".txt";
  write_file(loader / up_to_date, "kept");
  nlohmann::json list = nlohmann::json::array({
      {{"FilePath", "assets/lib" + text + ".jar"}, {"FileHash", 1}},
      {{"FilePath", "assets/windows" + text + ".dll"}, {"FileHash", 2}},
      {{"FilePath", up_to_date}, {"FileHash", crc32c(std::string("kept"))}},
  });
  server.reply("/versions", answer(list.dump()));

  LoaderConfiguration config = default_loader_configuration();
  config.updater = {Server{.url = server.url()}};
  auto kept = fetch_version_list(config.updater);
  ASSERT_TRUE(kept);
  RecordingShell shell;
  update_assets(shell, config, *kept, loader);
}

// A configuration whose content server's url carries `text`.
void content_server_url(const std::string& text) {
  IsolatedMachine machine;
  LoaderConfiguration config = default_loader_configuration();
  config.updater = {Server{.url = "http://127.0.0.1:1" + text}};
  EXPECT_FALSE(fetch_version_list(config.updater));
  RecordingShell shell;
  update_assets(shell, config, {ResourceFile{"assets/lib.jar", 1}}, *loader_directory());
}

// A configuration endpoint that answers with a document holding `text`.
void configuration_document(const std::string& text) {
  FakeHttpServer server;
  nlohmann::json document{{"updater", text},       {"runtime", nlohmann::json::array()},
                          {"jvmArguments", {text}}, {"minJreVersion", text},
                          {"prefferedJreVersion", text}, {text, 1}};
  server.reply("/config", answer(document.dump()));
  std::vector<std::string> endpoints{server.url() + "/config"};
  load_loader_configuration(endpoints);
}

// An update check whose manifest carries `text` at `key`; the run events go to the
// launcher's own callback, as the shell hands them over.
void update_manifest(const std::string& key, const std::string& text) {
  FakeHttpServer server;
  nlohmann::json manifest{{"version", "1.1.0"},
                          {"notes", "New launcher"},
                          {"url", server.url() + "/kestovane.zip"},
                          {"signature", "s"}};
  manifest[key] = manifest[key].get<std::string>() + text;
  server.reply("/manifest.json", answer(manifest.dump()));

  RecordingShell shell;
  SharedLoaderState state;
  updater::UpdaterSettings settings;
  settings.endpoints = {server.url() + "/manifest.json"};
  settings.current_version = "1.0.6";
  settings.platform_key = "linux-x86_64";
  updater::Updater updater(
      settings, [](std::string_view, const nlohmann::json&) -> std::expected<void, std::string> { return {}; },
      [&](const RunEvent& event) { on_run_event(shell, state, event); });
  updater.check();
  updater.wait_until_idle();
}

// A runtime folder that holds a Java home named with `text`.
void runtime_folder_name(const std::string& text) {
  IsolatedMachine machine;
  fs::create_directories(machine.runtime_folder() / ("jdk1.8.0" + text) / "bin");
  find_java_runtime(java_candidates());
}

// A runtime whose release file carries `text` in its version.
void release_file(const std::string& text) {
  IsolatedMachine machine;
  write_file(machine.runtime_folder() / "jdk8/release",
             "JAVA_VERSION=\"1.8.0_202" + text + "\"\nOS_NAME=\"Linux\"\nOS_ARCH=\"amd64\"\n");
  find_java_runtime(java_candidates());
}

// A class path whose library paths carry `text` (the VM library is not there).
void class_path(const std::string& text) {
  start_java_vm("/no/such/dir/libjvm.so", "/l/a" + text + ".jar:", {"-Xmx1G", "-Dnote=" + text});
}

TEST(LogRecords, TextFromOutsideNeverForgesARecord) {
  struct Case {
    std::string name;
    std::string text;
    std::function<void(const std::string&)> drive;
    bool shown;  // whether the text reaches a log line at all
  };
  const std::vector<Case> cases{
      {"FilePath entries of a versions list", line_feed_forgery, versions_list_entries, true},
      {"a content server's url", line_feed_forgery, content_server_url, true},
      {"a configuration document", line_feed_forgery, configuration_document, true},
      {"an update manifest's version", line_feed_forgery, [](const auto& t) { update_manifest("version", t); }, true},
      {"an update manifest's notes", line_feed_forgery, [](const auto& t) { update_manifest("notes", t); }, false},
      {"a folder name in the runtime folder", line_feed_forgery, runtime_folder_name, true},
      {"a carriage return in a runtime folder's name", carriage_return_forgery, runtime_folder_name, true},
      {"a carriage return in a release file", carriage_return_forgery, release_file, true},
      {"paths of the class path", line_feed_forgery, class_path, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> writes;
    {
      testing::WrittenLog log;
      c.drive(c.text);
      writes = log.writes();
    }
    ASSERT_FALSE(writes.empty());
    bool shown = false;
    for (const auto& write : writes) {
      EXPECT_EQ(testing::record_fault(write), "") << write;
      shown = shown || write.find(payload) != std::string::npos;
    }
    EXPECT_EQ(shown, c.shown);
  }
}

// The rule itself: the forged records are seen, and the launcher's own two-line records pass.
TEST(LogRecords, TheLayoutCheckTellsForgedWritesFromTheLaunchersOwn) {
  const std::string time = "[2024-01-31][13:05:09]";
  struct Case {
    std::string write;
    bool well_formed;
  };
  const std::vector<Case> cases{
      {time + "[INFO][kestovane] Starting the game\n", true},
      {time + "[ERROR][kestovane::loader_config] Endpoint error: Failed to fetch settings, status: 0, source: "
              "http://h/c\nerror sending request for url (http://h/c)Error: \n",
       true},
      {time + "[INFO][kestovane::loader_assets] Downloading file: a" + line_feed_forgery + "\n", false},
      {time + "[INFO][kestovane::loader_assets] Downloading file: a" + carriage_return_forgery + "\n", false},
      {time + "[ERROR][kestovane::loader_config] Endpoint error: x, source: h\n" + std::string(payload) + "Error: \n",
       false},
      {time + "[ERROR][kestovane::loader_config] Endpoint error: x\ny\nzError: \n", false},
      {time + "[INFO][kestovane] Starting the game", false},
  };
  for (const auto& c : cases) EXPECT_EQ(testing::record_fault(c.write).empty(), c.well_formed) << c.write;
}

}  // namespace
}  // namespace kestovane
