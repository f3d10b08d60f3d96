// Servers, archives and files that try to crash, hang or fool the launcher. Each one runs
// the launcher's real road (the whole loading pipeline, or the self-updater) and must end
// on the failure road of the step it attacks, quickly, without an abort, and leave nothing
// behind that it was not allowed to write.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include <nlohmann/json.hpp>

#include "content_server/gzip.hpp"
#include "game_storage/crc32c.hpp"
#include "install_road.hpp"
#include "main/commands.hpp"
#include "main/loader_state.hpp"
#include "main/run_loader.hpp"
#include "support/fake_http_server.hpp"
#include "support/hostile_files.hpp"
#include "support/hostile_server.hpp"
#include "support/isolated_machine.hpp"
#include "support/recording_shell.hpp"
#include "support/test_archive.hpp"
#include "support/written_log.hpp"

namespace kestovane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::answer;
using testing::FakeHttpServer;
using testing::Reply;

constexpr std::string_view forged_record = "[2026-01-01][00:00:00][INFO][kestovane] Finished downloading...";
constexpr std::uint64_t gzip_bomb_size = std::uint64_t{256} << 20;
constexpr std::uint64_t sparse_release_size = std::uint64_t{1} << 40;

// A user's machine with a working configuration endpoint and content server, and an
// installed Java whose VM library cannot load: an unspoiled start ends after "Loaded" with
// JVMStartupError. Each case spoils one thing.
struct Launcher {
  Launcher() {
    machine.temp.write("jvm-home/release", "JAVA_VERSION=\"1.8.0_202\"\nOS_NAME=\"Linux\"\nOS_ARCH=\"amd64\"\n");
    machine.temp.write("jvm-home/lib/server/libjvm.so", "not a library");
    java_home.emplace("JAVA_HOME", (machine.temp.path() / "jvm-home").string());
    endpoint.reply("/config.json", answer(configuration().dump()));
    content.reply("/versions", answer(versions.dump()));
    content.reply("/game", answer("scrambled game pack"));
  }

  json configuration() const {
    return {{"updater", {{{"url", content.url()}}}},
            {"runtime", {{{"operatingSystem", "linux"}, {"url", content.url() + "/java/runtime.tar.gz"}}}},
            {"jvmArguments", json::array()},
            {"minJreVersion", "1.8"},
            {"prefferedJreVersion", "1.8"}};
  }

  fs::path loader() const { return machine.home() / ".local/share/.Kestovane/loader"; }

  // An asset on the versions list that the content server serves as `reply`.
  void add_asset(const std::string& file_path, std::uint32_t hash, Reply reply) {
    versions.push_back({{"FilePath", file_path}, {"FileHash", hash}});
    content.reply("/versions", answer(versions.dump()));
    content.reply("/assets/" + file_path.substr(7), std::move(reply));
  }

  // Searches no installed Java: the runtime is downloaded.
  void without_installed_java() { java_home.emplace("JAVA_HOME", std::nullopt); }

  std::vector<std::string> run() {
    auto state = make_loader_state();
    play(*state);
    run_loader_with_endpoints(shell, state, endpoints());
    return shell.loader_errors();
  }

  std::vector<std::string> endpoints() const {
    return {first_endpoint.url() + "/config.json", endpoint.url() + "/config.json"};
  }

  testing::IsolatedMachine machine;
  std::optional<testing::ScopedEnv> java_home;
  FakeHttpServer first_endpoint;  // answers 404 unless a case makes it hostile
  FakeHttpServer endpoint;
  FakeHttpServer content;
  json versions = json::array();
  testing::RecordingShell shell;
};

using LoaderErrors = std::vector<std::string>;
const LoaderErrors loads_to_the_end{"JVMStartupError"};
const LoaderErrors loads_without_assets{"SettingsFetchError", "JVMStartupError"};

struct Case {
  std::string name;
  // Spoils the launcher's world, runs the road and checks what the road may not touch.
  std::function<LoaderErrors(Launcher&)> run;
  LoaderErrors expected;
};

std::vector<Case> hostile_cases() {
  return {
      {"a configuration endpoint that drips",
       [](Launcher& launcher) {
         launcher.first_endpoint.reply("/config.json", testing::drip());
         return launcher.run();
       },
       loads_to_the_end},
      {"a configuration endpoint without end",
       [](Launcher& launcher) {
         launcher.first_endpoint.reply("/config.json", testing::endless_steady_body());
         return launcher.run();
       },
       loads_to_the_end},
      {"a versions list over the size cap",
       [](Launcher& launcher) {
         launcher.content.reply("/versions", testing::sized_body(testing::hostile_cap + 1, false));
         return launcher.run();
       },
       loads_without_assets},
      {"a versions list whose FilePath hides a NUL escape",
       [](Launcher& launcher) {
         launcher.content.reply("/versions", answer(R"([{"FilePath":"assets/nul.txt\u0000zz","FileHash":1}])"));
         launcher.content.reply("/assets/nul.txt", answer(sample::gzip("cut short")));
         auto errors = launcher.run();
         EXPECT_EQ(launcher.content.hits("/assets/nul.txt"), 0u);
         EXPECT_FALSE(fs::exists(launcher.loader() / "assets/nul.txt"));
         return errors;
       },
       loads_without_assets},
      {"a FilePath that forges a log record",
       [](Launcher& launcher) {
         testing::WrittenLog written;
         launcher.add_asset("assets/a.txt\n" + std::string(forged_record), 1, answer("", 404));
         auto errors = launcher.run();
         for (const auto& write : written.writes()) EXPECT_EQ(testing::record_fault(write), "") << write;
         return errors;
       },
       loads_to_the_end},
      {"an asset that is a gzip bomb",
       [](Launcher& launcher) {
         launcher.add_asset("assets/bomb.bin", 1, answer(testing::gzip_bomb(gzip_bomb_size)));
         testing::PeakMemory memory;
         auto errors = launcher.run();
         EXPECT_LT(memory.growth(), gzip_bomb_size / 2);
         return errors;
       },
       loads_to_the_end},
      {"an asset whose gzip stream goes on without end",
       [](Launcher& launcher) {
         launcher.add_asset("assets/trailer.bin", 1, testing::endless_after(sample::gzip("hello")));
         auto errors = launcher.run();
         EXPECT_TRUE(fs::is_empty(launcher.loader() / "assets"));
         return errors;
       },
       loads_to_the_end},
      {"an asset of empty gzip blocks without end",
       [](Launcher& launcher) {
         launcher.add_asset("assets/empty.bin", 1, testing::endless_empty_gzip());
         auto errors = launcher.run();
         EXPECT_TRUE(fs::is_empty(launcher.loader() / "assets"));
         return errors;
       },
       loads_to_the_end},
      {"an asset stored as it travels, without end",
       [](Launcher& launcher) {
         launcher.add_asset("assets/endless.gz", 1, testing::endless_body());
         auto errors = launcher.run();
         EXPECT_TRUE(fs::is_empty(launcher.loader() / "assets"));
         return errors;
       },
       loads_to_the_end},
      {"an asset name that is a link to another asset",
       [](Launcher& launcher) {
         launcher.machine.temp.write(fs::relative(launcher.loader(), launcher.machine.temp.path()) / "assets/target.txt",
                                     "the target stays");
         fs::create_symlink("target.txt", launcher.loader() / "assets/link.txt");
         launcher.add_asset("assets/link.txt", crc32c(std::string("new content")), answer(sample::gzip("new content")));
         auto errors = launcher.run();
         EXPECT_FALSE(fs::is_symlink(launcher.loader() / "assets/link.txt"));
         EXPECT_EQ(testing::read_file(launcher.loader() / "assets/link.txt"), "new content");
         EXPECT_EQ(testing::read_file(launcher.loader() / "assets/target.txt"), "the target stays");
         return errors;
       },
       loads_to_the_end},
      {"a game pack without end",
       [](Launcher& launcher) {
         launcher.content.reply("/game", testing::endless_body());
         return launcher.run();
       },
       {"GamePackDownloadError"}},
      {"a game pack that drips",
       [](Launcher& launcher) {
         launcher.content.reply("/game", testing::drip());
         return launcher.run();
       },
       {"GamePackDownloadError"}},
      {"a runtime archive without end",
       [](Launcher& launcher) {
         launcher.without_installed_java();
         launcher.content.reply("/java/runtime.tar.gz", testing::endless_body());
         return launcher.run();
       },
       {"RuntimeDownloadError"}},
      {"a runtime whose release file is a sparse terabyte",
       [](Launcher& launcher) {
         launcher.without_installed_java();
         launcher.content.reply("/java/runtime.tar.gz",
                                answer(testing::make_archive({testing::sparse_file("jre/release", sparse_release_size),
                                                              testing::file("jre/lib/server/libjvm.so", "")})));
         return launcher.run();
       },
       {"RuntimeNotFoundError"}},
      {"an update package that names the launcher twice",
       [](Launcher&) {
         testing::InstallRoad road;
         auto package = testing::make_archive({testing::file("bin/kestovane", road.new_launcher),
                                               testing::file("bin/evil", "#!/bin/sh\n"),
                                               testing::symlink("bin/kestovane", "evil")},
                                              testing::Packing::Zip);
         road.serve(package, road.signature(package));
         road.check_and_install();
         EXPECT_EQ(testing::read_file(road.executable), testing::old_launcher);
         return LoaderErrors{road.recorder.run().back()};
       },
       {"error"}},
  };
}

TEST(HostileInputs, EachEndsOnTheFailureRoadOfTheStepItAttacks) {
  testing::ScopedLimits limits;
  for (auto& c : hostile_cases()) {
    SCOPED_TRACE(c.name);
    Launcher launcher;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(c.run(launcher), c.expected);
    // The lowered limits end each road within seconds. The rest is work that a busy machine
    // does many times slower (the gzip bomb, inflated, checked and written, takes 20 s there),
    // so the bound says only that no road waits for a limit of the launcher's own, of a
    // minute and more (the low-speed window, the document deadline).
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  }
}

}  // namespace
}  // namespace kestovane
