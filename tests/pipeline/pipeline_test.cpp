#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <csignal>
#include <chrono>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "content_server/sample_content_server.hpp"
#include "game_storage/crc32c.hpp"
#include "http_client/http_client.hpp"
#include "main/commands.hpp"
#include "main/run_loader.hpp"
#include "support/fake_http_server.hpp"
#include "support/hostile_server.hpp"
#include "support/log_capture.hpp"
#include "support/recording_shell.hpp"
#include "support/temp_dir.hpp"
#include "support/test_archive.hpp"

extern char** environ;

namespace kestovane {
namespace {

using sample::RouteFailure;
using testing::LogCapture;
using testing::RecordingShell;
using testing::ScopedEnv;
using testing::TempDir;

std::filesystem::path loader_folder(const std::filesystem::path& home) {
  return home / ".local/share/.Kestovane/loader";
}

// The last three things that happened, log records and shell events in one order: every
// road that ends loading writes its Error record, then sends its failure status, then one
// loader-error name.
std::vector<std::string> ending(const LogCapture& capture, const RecordingShell& shell) {
  std::vector<std::pair<std::uint64_t, std::string>> all;
  for (const auto& [sequence, record] : capture.sequenced_records()) all.emplace_back(sequence, record);
  for (const auto& event : shell.events()) {
    std::string text = event.name == "progress"
                           ? "progress " + event.payload.at("status").get<std::string>() + "|" +
                                 std::to_string(event.payload.at("progress").get<int>())
                           : event.name + " " + event.payload.value("errorType", "");
    all.emplace_back(event.sequence, text);
  }
  std::sort(all.begin(), all.end());
  std::vector<std::string> last;
  for (std::size_t i = all.size() < 3 ? 0 : all.size() - 3; i < all.size(); ++i) {
    std::string text = all[i].second;
    last.push_back(text.starts_with("[ERROR]") ? text.substr(0, text.find(": ")) : text);
  }
  return last;
}

// A folder that passes for an installed Java 8 runtime, whose VM library cannot load.
std::filesystem::path fake_java_home(const TempDir& folder) {
  folder.write("jre1.8.0_202/release", "JAVA_VERSION=\"1.8.0_202\"\nOS_NAME=\"Linux\"\nOS_ARCH=\"amd64\"\n");
  folder.write("jre1.8.0_202/lib/server/libjvm.so", "not a library");
  return folder.path() / "jre1.8.0_202";
}

// A clean user: an empty home, no Java of its own, a PATH without Java folders.
class Pipeline : public ::testing::Test {
 protected:
  explicit Pipeline(const std::filesystem::path& runtime_archive = KESTOVANE_STANDIN_RUNTIME_ARCHIVE)
      : home_variable_("HOME", home_.path().string()),
        data_variable_("XDG_DATA_HOME", std::nullopt),
        cache_variable_("XDG_CACHE_HOME", std::nullopt),
        java_home_variable_(std::in_place, "JAVA_HOME", std::nullopt),
        path_variable_("PATH", "/usr/bin:/bin"),
        server_(sample::SampleContent{KESTOVANE_SAMPLE_ASSETS,
                                      KESTOVANE_SAMPLE_GAME_PACK,
                                      runtime_archive,
                                      {"-Xms32M", "-Xmx256M", "-Dkestovane.sample.record=" + record_file().string()}}) {}

  std::filesystem::path record_file() const { return home_.path() / "recorded-version.txt"; }

  void use_installed_fake_java() { java_home_variable_.emplace("JAVA_HOME", fake_java_home(java_folder_).string()); }

  // Runs the pipeline to its end; `press` says whether Play Now was pressed before it ran.
  void run(bool press_before = true) {
    if (press_before) play(*state_);
    run_loader_with_endpoints(shell_, state_, server_.configuration_endpoints());
  }

  bool finished_loading() {
    std::lock_guard lock(state_->mutex);
    return state_->state.finished_loading;
  }

  std::vector<std::string> statuses_only() const {
    std::vector<std::string> statuses;
    for (const auto& event : shell_.progress()) statuses.push_back(event.substr(0, event.find('|')));
    return statuses;
  }

  TempDir home_;
  TempDir java_folder_;
  ScopedEnv home_variable_;
  ScopedEnv data_variable_;
  ScopedEnv cache_variable_;
  std::optional<ScopedEnv> java_home_variable_;
  ScopedEnv path_variable_;
  sample::SampleContentServer server_;
  RecordingShell shell_;
  LoaderStateHandle state_ = make_loader_state();
};

TEST_F(Pipeline, RuntimeFailureEndsLoadingBeforeTheAssets) {
  server_.fail(server_.runtime_path(), RouteFailure{RouteFailure::Kind::Status, 404});
  LogCapture capture;
  run(/*press_before=*/false);
  auto statuses = statuses_only();
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.front(), "Loading...");
  EXPECT_EQ(std::vector<std::string>(statuses.end() - 3, statuses.end()),
            (std::vector<std::string>{"Runtime error: Could not extract...", "Runtime error: Could not download...",
                                      "Failed to prepare runtime..."}));
  EXPECT_EQ(shell_.progress().back(), "Failed to prepare runtime...|0");
  EXPECT_EQ(shell_.loader_errors(), std::vector<std::string>{"RuntimeExtractError"});
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "Checking updates..."), 0);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "Downloading game..."), 0);
  EXPECT_FALSE(finished_loading());
  EXPECT_EQ(ending(capture, shell_),
            (std::vector<std::string>{"[ERROR][kestovane] Failed to prepare runtime",
                                      "progress Failed to prepare runtime...|0", "loader-error RuntimeExtractError"}));
  auto records = capture.messages("kestovane");
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.front(), "Loading Kestovane Launcher: 10 - linux - x64");
  EXPECT_TRUE(records.back().starts_with("Failed to prepare runtime: RuntimeExtractError(\"Error extracting runtime\", "));
}

TEST_F(Pipeline, GamePackFailuresEndLoadingWithTheirOwnNames) {
  use_installed_fake_java();
  struct Case {
    RouteFailure failure;
    std::string name;
  };
  for (const Case& c : {Case{{RouteFailure::Kind::Status, 503}, "GamePackFetchError"},
                        Case{{RouteFailure::Kind::BreakOff}, "GamePackDownloadError"}}) {
    RecordingShell shell;
    auto state = make_loader_state();
    server_.fail("/game", c.failure);
    LogCapture capture;
    run_loader_with_endpoints(shell, state, server_.configuration_endpoints());
    EXPECT_EQ(shell.loader_errors(), std::vector<std::string>{c.name});
    EXPECT_EQ(ending(capture, shell),
              (std::vector<std::string>{"[ERROR][kestovane] Failed to download game",
                                        "progress Failed to download game...|0", "loader-error " + c.name}));
    EXPECT_EQ(shell.progress().back(), "Failed to download game...|0");
    auto progress = shell.progress();
    EXPECT_EQ(std::count(progress.begin(), progress.end(), "Loaded|100"), 0);
    EXPECT_FALSE(state->state.finished_loading);
    EXPECT_TRUE(capture.messages("kestovane").back().starts_with("Failed to download game: " + c.name + "("));
  }
}

TEST_F(Pipeline, JavaStepFailureComesAfterLoaded) {
  use_installed_fake_java();
  LogCapture capture;
  run();
  auto progress = shell_.progress();
  ASSERT_GE(progress.size(), 2u);
  EXPECT_EQ(progress[progress.size() - 2], "Loaded|100");
  EXPECT_EQ(progress.back(), "Failed to load client...|0");
  EXPECT_EQ(shell_.loader_errors(), std::vector<std::string>{"JVMStartupError"});
  EXPECT_EQ(ending(capture, shell_),
            (std::vector<std::string>{"[ERROR][kestovane] Failed to load client", "progress Failed to load client...|0",
                                      "loader-error JVMStartupError"}));
  EXPECT_TRUE(finished_loading());
  EXPECT_TRUE(shell_.hidden_windows().empty());
  EXPECT_EQ(shell_.game_starts(), (std::vector<bool>{true, false})) << "the window is told of the start and its end";
  auto records = capture.messages("kestovane");
  EXPECT_TRUE(records.back().starts_with("Failed to load client: JVMStartupError("));
}

TEST_F(Pipeline, PlayBeforeLoadedDoesNotWait) {
  use_installed_fake_java();
  LogCapture capture;
  run(/*press_before=*/true);
  auto records = capture.messages("kestovane");
  auto libraries = std::find_if(records.begin(), records.end(), [](auto& r) { return r.starts_with("Libraries: "); });
  ASSERT_NE(libraries, records.end());
  ASSERT_NE(libraries + 1, records.end());
  EXPECT_EQ(*(libraries + 1), "Initializing Java Runtime...");
  EXPECT_FALSE(capture.contains("Waiting for user to start the game..."));
  std::lock_guard lock(state_->mutex);
  EXPECT_TRUE(state_->state.start_receiver.has_value());
}

TEST_F(Pipeline, PlayAfterLoadedEndsTheWaitAndALaterPressFindsTheChannelClosed) {
  use_installed_fake_java();
  LogCapture capture;
  std::thread pipeline([&] { run(/*press_before=*/false); });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!capture.contains("Waiting for user to start the game...") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(capture.contains("Waiting for user to start the game..."));
  EXPECT_FALSE(capture.contains("Initializing Java Runtime..."));
  play(*state_);
  pipeline.join();
  EXPECT_TRUE(capture.contains("Initializing Java Runtime..."));

  play(*state_);
  EXPECT_TRUE(capture.contains("Failed to send message to start the game: channel closed"));
}

TEST_F(Pipeline, AFailedVersionsListIsReportedAndLoadingGoesOn) {
  use_installed_fake_java();
  server_.fail("/versions", RouteFailure{RouteFailure::Kind::Status, 500});
  LogCapture capture(log::Level::Off);  // every event is sent with logging off too
  run();
  auto errors = shell_.loader_errors();
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0], "SettingsFetchError");
  EXPECT_EQ(errors[1], "JVMStartupError");
  auto progress = shell_.progress();
  EXPECT_NE(std::find(progress.begin(), progress.end(), "Failed to fetch updates...|0"), progress.end());
  EXPECT_NE(std::find(progress.begin(), progress.end(), "Loaded|100"), progress.end());
  EXPECT_TRUE(capture.records().empty());
}

TEST_F(Pipeline, AnEmptyServerListFailsTheGamePackWithAnEmptySource) {
  use_installed_fake_java();
  testing::FakeHttpServer config_server;
  config_server.reply("/config.json",
                      {.body = R"({"updater":[],"runtime":[],"jvmArguments":[],"minJreVersion":"1.8","prefferedJreVersion":"1.8"})"});
  LogCapture capture;
  std::vector<std::string> endpoints{config_server.url() + "/config.json"};
  run_loader_with_endpoints(shell_, state_, endpoints);
  EXPECT_EQ(shell_.loader_errors(), (std::vector<std::string>{"SettingsFetchError", "GamePackFetchError"}));
  EXPECT_TRUE(capture.contains("Failed to fetch version list: []"));
  EXPECT_TRUE(capture.messages("kestovane").back().starts_with("Failed to download game: GamePackFetchError(\"\", "));
}

// The maker's configuration is taken with a NUL in a JVM option, and the option build
// decides: a NUL inside an option fails it, a lone NUL is an empty option, so the start goes
// on to the VM library (which cannot load here).
TEST_F(Pipeline, AConfiguredJvmOptionWithANulIsTakenAndBuiltByTheOptionRules) {
  using namespace std::string_literals;
  use_installed_fake_java();
  struct Case {
    std::string argument;
    std::string debug_form;
    std::string loader_error;
  };
  for (const Case& test : {Case{"a\0b"s, R"("a\0b")", "JVMArgumentBuildError"},
                           Case{"\0"s, R"("\0")", "JVMStartupError"}}) {
    SCOPED_TRACE(test.debug_form);
    sample::SampleContentServer maker(sample::SampleContent{
        KESTOVANE_SAMPLE_ASSETS, KESTOVANE_SAMPLE_GAME_PACK, KESTOVANE_STANDIN_RUNTIME_ARCHIVE, {test.argument}});
    RecordingShell shell;
    auto state = make_loader_state();
    play(*state);
    LogCapture capture;

    run_loader_with_endpoints(shell, state, maker.configuration_endpoints());

    // Only "Fetching settings from: ": the first endpoint's document was taken.
    EXPECT_EQ(capture.messages("kestovane::loader_config").size(), 1u);
    auto runtime = capture.messages("kestovane::game_runtime");
    EXPECT_EQ(std::count_if(runtime.begin(), runtime.end(),
                            [&](const std::string& line) {
                              return line.starts_with("Initializing JVM with classpath: ") &&
                                     line.ends_with(" and arguments: [" + test.debug_form + "]");
                            }),
              1);
    EXPECT_EQ(shell.loader_errors(), std::vector<std::string>{test.loader_error});
    EXPECT_EQ(shell.progress().back(), "Failed to load client...|0");
    EXPECT_TRUE(capture.messages("kestovane").back().starts_with("Failed to load client: " + test.loader_error + "("));
  }
}

// Endpoints and content servers that try to hang or flood the launcher: each step takes its
// failure road in about a second, and loading goes on as far as that road lets it.
TEST_F(Pipeline, HostileServersTakeTheFailureRoadsOfTheirSteps) {
  use_installed_fake_java();
  testing::ScopedLimits limits;
  testing::FakeHttpServer dripping, flooding, content, config_server;
  // Drips of 1,024 bytes, 200 ms apart: minutes long, unless the lowered limits end them.
  dripping.reply("/config.json", testing::drip(1024));
  flooding.reply("/config.json", testing::endless_body());
  content.reply("/versions", testing::drip(1024));
  content.reply("/game", testing::endless_body());
  config_server.reply("/config.json", {.body = R"({"updater":[{"url":")" + content.url() +
                                               R"("}],"runtime":[],"jvmArguments":[],"minJreVersion":"1.8",)"
                                               R"("prefferedJreVersion":"1.8"})"});
  LogCapture capture;
  std::vector<std::string> endpoints{dripping.url() + "/config.json", flooding.url() + "/config.json",
                                     config_server.url() + "/config.json"};

  auto start = std::chrono::steady_clock::now();
  run_loader_with_endpoints(shell_, state_, endpoints);

  // A few seconds of lowered limits and the rest work, which a busy machine does many times
  // slower; the launcher's own limits would take a minute and more.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  auto config_lines = capture.messages("kestovane::loader_config");
  EXPECT_EQ(std::count_if(config_lines.begin(), config_lines.end(),
                          [](const std::string& line) { return line.starts_with("Endpoint error: "); }),
            2);
  EXPECT_FALSE(capture.contains("Failed to fetch settings from all endpoints, using default settings"));
  EXPECT_EQ(shell_.loader_errors(), (std::vector<std::string>{"SettingsFetchError", "GamePackDownloadError"}));
  EXPECT_EQ(ending(capture, shell_),
            (std::vector<std::string>{"[ERROR][kestovane] Failed to download game",
                                      "progress Failed to download game...|0", "loader-error GamePackDownloadError"}));
}

// One whole start in a process of its own, driven by the environment that the parent test
// gives it; it writes what the shell saw to a summary file.
TEST(PipelineChild, OneStart) {
  const char* summary_path = std::getenv("KESTOVANE_PIPELINE_SUMMARY");
  if (summary_path == nullptr) GTEST_SKIP() << "runs only as the child of Pipeline.*Start* tests";
  std::vector<std::string> endpoints{std::getenv("KESTOVANE_PIPELINE_ENDPOINT")};
  RecordingShell shell;
  LogCapture capture;
  auto state = make_loader_state();
  std::atomic<bool> ended = false;
  std::thread pipeline([&] {
    run_loader_with_endpoints(shell, state, endpoints);
    ended = true;
  });
  // Play is pressed once loading is done, as a player does; the limit is only for a start that
  // never gets there, far above what a sanitizer build on a busy machine takes.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
  while (!ended && get_app_state(*state).at("finished_loading") == false &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  play(*state);
  pipeline.join();

  nlohmann::json summary{{"progress", shell.progress()},
                         {"loader_errors", shell.loader_errors()},
                         {"hidden", shell.hidden_windows()},
                         {"game_starts", shell.game_starts()},
                         {"waited_for_play", capture.contains("Waiting for user to start the game...")}};
  std::ofstream(summary_path) << summary.dump();
}

// No file of a child start may grow past `file_size` bytes. A write beyond that ends the
// process at once with SIGXFSZ or, with the signal ignored, fails with EFBIG as a write to a
// full disk fails.
struct WriteLimit {
  std::uint64_t file_size = 0;
  bool ends_process = true;
};

// Puts the calling process into a mount namespace of its own and mounts a new tmpfs at
// `folder` there: a disk that only this process and its children see, gone with them.
// 0, or the errno of the step that failed. Only system calls, so that a child between fork
// and execve may call it.
int mount_private_disk(const char* folder) {
  if (::unshare(CLONE_NEWNS) != 0) return errno;
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return errno;
  if (::mount("tmpfs", folder, "tmpfs", 0, "size=256m") != 0) return errno;
  return 0;
}

// Whether a child process may have a disk of its own at `folder`; why not, when it may not.
std::optional<std::string> private_disk_refused(const std::filesystem::path& folder) {
  pid_t probe = ::fork();
  if (probe == 0) ::_exit(mount_private_disk(folder.c_str()));
  int status = 0;
  while (::waitpid(probe, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
  return WIFEXITED(status) ? std::strerror(WEXITSTATUS(status)) : "the probe did not end normally";
}

// Runs OneStart in a child process and gives its wait status. A limited child writes its
// output into `output`: on a log file of the parent's that is already past the limit, its
// first line would end it. With `private_disk`, the child starts on a tmpfs mounted there
// that only it sees.
int start_child(const std::string& endpoint, const std::filesystem::path& summary,
                std::optional<WriteLimit> limit = std::nullopt, const std::filesystem::path& output = {},
                const std::filesystem::path& private_disk = {}) {
  ScopedEnv summary_variable("KESTOVANE_PIPELINE_SUMMARY", summary.string());
  ScopedEnv endpoint_variable("KESTOVANE_PIPELINE_ENDPOINT", endpoint);
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=PipelineChild.OneStart";
  char* argv[] = {self.data(), filter.data(), nullptr};

  rlimit file_size{};
  EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &file_size), 0);
  if (limit) file_size.rlim_cur = static_cast<rlim_t>(limit->file_size);
  const rlimit no_core_file{0, 0};
  struct sigaction on_file_size {};
  on_file_size.sa_handler = limit && !limit->ends_process ? SIG_IGN : SIG_DFL;
  int output_file = limit ? ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644) : -1;
  EXPECT_TRUE(!limit || output_file >= 0) << output;

  pid_t child = ::fork();
  if (child == 0) {
    // Only async-signal-safe calls until execve: locks of the parent's other threads may be held.
    if (limit) {
      ::dup2(output_file, STDOUT_FILENO);
      ::dup2(output_file, STDERR_FILENO);
      ::sigaction(SIGXFSZ, &on_file_size, nullptr);
      ::setrlimit(RLIMIT_CORE, &no_core_file);
      ::setrlimit(RLIMIT_FSIZE, &file_size);
    }
    if (!private_disk.empty() && mount_private_disk(private_disk.c_str()) != 0) ::_exit(126);
    ::execve(self.c_str(), argv, environ);
    ::_exit(127);
  }
  if (output_file >= 0) ::close(output_file);
  EXPECT_GT(child, 0);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

nlohmann::json run_child_start(const std::string& endpoint, const std::filesystem::path& summary) {
  int status = start_child(endpoint, summary);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return nlohmann::json::parse(testing::read_file(summary), nullptr, false);
}

TEST_F(Pipeline, AStartFromScratchRunsTheGameAndASecondStartFindsEverythingUpToDate) {
  std::string endpoint = server_.configuration_endpoints().front();
  auto first = run_child_start(endpoint, home_.path() / "first.json");
  ASSERT_TRUE(first.is_object());

  std::vector<std::string> progress = first.at("progress");
  auto statuses = std::vector<std::string>();
  for (const auto& event : progress) {
    std::string status = event.substr(0, event.find('|'));
    if (statuses.empty() || statuses.back() != status) statuses.push_back(status);
  }
  std::vector<std::string> expected_start{"Loading...", "Contacting server...", "Preparing runtime...",
                                          "Downloading runtime...", "Extracting runtime...", "Locating runtime..."};
  ASSERT_GE(statuses.size(), expected_start.size());
  EXPECT_EQ(std::vector<std::string>(statuses.begin(), statuses.begin() + expected_start.size()), expected_start);
  EXPECT_EQ(progress.back(), "Loaded|100");
  EXPECT_NE(std::find(statuses.begin(), statuses.end(), "Checking updates..."), statuses.end());
  EXPECT_NE(std::find(statuses.begin(), statuses.end(), "Downloading game..."), statuses.end());
  EXPECT_EQ(first.at("loader_errors"), nlohmann::json::array());
  EXPECT_EQ(first.at("hidden"), nlohmann::json::array({"main"}));
  EXPECT_EQ(first.at("game_starts"), nlohmann::json::array({true}));
  EXPECT_TRUE(testing::read_file(record_file()).starts_with("10.0\n"));

  // Assets are written with the checksums of the versions list; the other system's file is not.
  auto loader = loader_folder(home_.path());
  EXPECT_TRUE(std::filesystem::exists(loader / "assets/lib/kestovane-sample-lib.jar"));
  EXPECT_TRUE(std::filesystem::exists(loader / "assets/natives/linux/libkestovane.so"));
  EXPECT_FALSE(std::filesystem::exists(loader / "assets/natives/windows/kestovane.dll"));
  EXPECT_EQ(testing::read_file(loader / "assets/data/readme.txt"),
            testing::read_file(std::filesystem::path(KESTOVANE_SAMPLE_ASSETS) / "data/readme.txt"));
  EXPECT_EQ(testing::read_file(loader / "assets/data/news.txt.gz"),
            testing::read_file(std::filesystem::path(KESTOVANE_SAMPLE_ASSETS) / "data/news.txt.gz"));
  std::size_t asset_downloads = server_.hits_below("/assets/");
  std::size_t runtime_downloads = server_.hits(server_.runtime_path());
  EXPECT_EQ(runtime_downloads, 1u);
  EXPECT_EQ(asset_downloads, 4u);

  std::filesystem::remove(record_file());
  auto second = run_child_start(endpoint, home_.path() / "second.json");
  ASSERT_TRUE(second.is_object());
  EXPECT_EQ(server_.hits_below("/assets/"), asset_downloads);
  EXPECT_EQ(server_.hits(server_.runtime_path()), runtime_downloads);
  EXPECT_EQ(second.at("loader_errors"), nlohmann::json::array());
  EXPECT_EQ(second.at("hidden"), nlohmann::json::array({"main"}));
  EXPECT_TRUE(testing::read_file(record_file()).starts_with("10.0\n"));
}

// A runtime folder that the player moved to another disk, a link left in its place, with
// no runtime in it yet: the runtime downloads into the link's target and loading goes on to
// the wait for Play Now.
TEST_F(Pipeline, ARuntimeFolderLinkedToAnotherDiskTakesTheDownloadAndLoadingReachesTheWaitForPlay) {
  const TempDir other_disk("/dev/shm");
  const auto target = other_disk.path() / "runtime";
  const auto loader = loader_folder(home_.path());
  std::filesystem::create_directory(target);
  std::filesystem::create_directories(loader);
  std::filesystem::create_directory_symlink(target, loader / "runtime");

  auto start = run_child_start(server_.configuration_endpoints().front(), home_.path() / "start.json");
  ASSERT_TRUE(start.is_object());
  EXPECT_EQ(start.at("loader_errors"), nlohmann::json::array());
  EXPECT_EQ(server_.hits(server_.runtime_path()), 1u);
  EXPECT_TRUE(start.at("waited_for_play"));
  EXPECT_EQ(start.at("hidden"), nlohmann::json::array({"main"}));

  const auto entries = testing::read_archive(testing::read_file(KESTOVANE_STANDIN_RUNTIME_ARCHIVE));
  EXPECT_THAT(testing::differences_from_archive(target, entries), ::testing::IsEmpty());
  EXPECT_TRUE(std::filesystem::is_symlink(std::filesystem::symlink_status(loader / "runtime")));
  std::vector<std::string> beside_target, beside_link;
  for (const auto& entry : std::filesystem::directory_iterator(other_disk.path())) {
    beside_target.push_back(entry.path().filename());
  }
  for (const auto& entry : std::filesystem::directory_iterator(loader)) beside_link.push_back(entry.path().filename());
  EXPECT_THAT(beside_target, ::testing::ElementsAre("runtime"));
  EXPECT_THAT(beside_link, ::testing::UnorderedElementsAre("assets", "runtime"));
}

// A runtime folder linked to the root of a disk of its own, where the parent of its real
// place lies on another file system: only an unpack inside the runtime folder moves into
// place by renames. The disk is a tmpfs in a mount namespace that only the child start has.
TEST_F(Pipeline, ARuntimeFolderLinkedToTheRootOfADiskOfItsOwnTakesTheDownloadAndReachesTheWaitForPlay) {
  const auto disk = home_.path() / "second-disk";
  std::filesystem::create_directory(disk);
  if (auto why = private_disk_refused(disk)) {
    GTEST_SKIP() << "needs a mount namespace of its own (unshare -m) with a tmpfs in it, refused here: " << *why;
  }
  const auto loader = loader_folder(home_.path());
  std::filesystem::create_directories(loader);
  std::filesystem::create_directory_symlink(disk, loader / "runtime");

  int status = start_child(server_.configuration_endpoints().front(), home_.path() / "start.json", std::nullopt, {},
                           disk);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  auto start = nlohmann::json::parse(testing::read_file(home_.path() / "start.json"), nullptr, false);
  ASSERT_TRUE(start.is_object());
  EXPECT_EQ(start.at("loader_errors"), nlohmann::json::array());
  EXPECT_EQ(server_.hits(server_.runtime_path()), 1u);
  EXPECT_TRUE(start.at("waited_for_play"));
  EXPECT_EQ(start.at("hidden"), nlohmann::json::array({"main"}));

  // The runtime went with the disk: nothing reached the folder beneath it, nor the loader folder.
  EXPECT_TRUE(std::filesystem::is_empty(disk));
  std::vector<std::string> in_loader;
  for (const auto& entry : std::filesystem::directory_iterator(loader)) in_loader.push_back(entry.path().filename());
  EXPECT_THAT(in_loader, ::testing::UnorderedElementsAre("assets", "runtime"));
}

// A first start whose runtime unpack a file-size limit cuts short, and the start after it.
struct CutUnpack {
  std::string name;
  // The limit, from the size of the archive's VM library.
  std::uint64_t (*file_size)(std::uint64_t vm_library_size);
  bool ends_process;
  // The stand-in runtime packed anew with the VM library right after the release file.
  bool vm_library_first = false;
};

void PrintTo(const CutUnpack& cut, std::ostream* out) { *out << cut.name; }

bool is_vm_library(const testing::ArchiveEntry& entry) { return entry.name.ends_with("/lib/server/libjvm.so"); }

// The stand-in runtime with its VM library moved right after its release file, made once.
std::filesystem::path vm_library_first_archive() {
  static const TempDir folder;
  static const std::filesystem::path archive = [] {
    auto entries = testing::read_archive(testing::read_file(KESTOVANE_STANDIN_RUNTIME_ARCHIVE));
    auto library = std::find_if(entries.begin(), entries.end(), is_vm_library);
    auto release = std::find_if(entries.begin(), entries.end(),
                                [](const auto& entry) { return entry.name.ends_with("/release"); });
    if (library == entries.end() || release == entries.end()) std::abort();
    if (library > release) std::rotate(release + 1, library, library + 1);
    return folder.write(std::filesystem::path(KESTOVANE_STANDIN_RUNTIME_ARCHIVE).filename(),
                        testing::make_archive(entries));
  }();
  return archive;
}

class PipelineCutUnpack : public Pipeline, public ::testing::WithParamInterface<CutUnpack> {
 protected:
  PipelineCutUnpack() : Pipeline(runtime_archive()) {}

  static std::filesystem::path runtime_archive() {
    return GetParam().vm_library_first ? vm_library_first_archive() : KESTOVANE_STANDIN_RUNTIME_ARCHIVE;
  }
};

TEST_P(PipelineCutUnpack, LeavesNoRuntimeAndTheNextStartDownloadsAgainAndRunsTheGame) {
  const auto entries = testing::read_archive(testing::read_file(runtime_archive()));
  auto library = std::find_if(entries.begin(), entries.end(), is_vm_library);
  ASSERT_NE(library, entries.end());
  const WriteLimit limit{GetParam().file_size(library->data.size()), GetParam().ends_process};
  const std::string endpoint = server_.configuration_endpoints().front();
  const auto output = home_.path() / "first-output.txt";

  int status = start_child(endpoint, home_.path() / "first.json", limit, output);
  if (limit.ends_process) {
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status << testing::read_file(output);
  } else {
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << testing::read_file(output);
    auto first = nlohmann::json::parse(testing::read_file(home_.path() / "first.json"), nullptr, false);
    ASSERT_TRUE(first.is_object());
    EXPECT_EQ(first.at("loader_errors"), nlohmann::json::array({"RuntimeExtractError"}));
    std::vector<std::string> progress = first.at("progress");
    EXPECT_NE(std::find(progress.begin(), progress.end(), "Runtime error: Could not extract...|0"), progress.end());
  }
  ASSERT_EQ(server_.hits(server_.runtime_path()), 1u);

  auto second = run_child_start(endpoint, home_.path() / "second.json");
  ASSERT_TRUE(second.is_object());
  EXPECT_EQ(server_.hits(server_.runtime_path()), 2u);
  EXPECT_EQ(second.at("loader_errors"), nlohmann::json::array());
  EXPECT_EQ(second.at("hidden"), nlohmann::json::array({"main"}));
  EXPECT_TRUE(testing::read_file(record_file()).starts_with("10.0\n"));

  auto loader = loader_folder(home_.path());
  EXPECT_THAT(testing::differences_from_archive(loader / "runtime", entries), ::testing::IsEmpty());
  std::vector<std::string> beside;
  for (const auto& entry : std::filesystem::directory_iterator(loader)) beside.push_back(entry.path().filename());
  EXPECT_THAT(beside, ::testing::UnorderedElementsAre("assets", "runtime"));
}

// Where a limit cuts depends on the order of the archive's entries. In the stand-in runtime
// made here the release file comes before the first file over 32 KiB, and the VM library
// after a larger file; packed anew, it is the first large file after the release file.
INSTANTIATE_TEST_SUITE_P(
    , PipelineCutUnpack,
    ::testing::Values(
        CutUnpack{"EndedAtTheFirstFileOver32KiB", [](std::uint64_t) -> std::uint64_t { return 32 * 1024; }, true},
        CutUnpack{"EndedShortOfTheWholeVmLibrary", [](std::uint64_t size) { return size - 1; }, true},
        CutUnpack{"EndedInsideTheVmLibrary", [](std::uint64_t size) { return size / 2; }, true, true},
        CutUnpack{"DiskFullInsideTheVmLibrary", [](std::uint64_t size) { return size / 2; }, false, true}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kestovane
