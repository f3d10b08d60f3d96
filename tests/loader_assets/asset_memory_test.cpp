// Its own program: AddressSanitizer keeps freed memory in quarantine to catch its late use,
// and a body streamed for long through the fake server in this same process would fill it,
// which a measure of resident memory would take for growth. Here the quarantine is small.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "game_storage/game_storage.hpp"
#include "http_client/http_client.hpp"
#include "loader_assets/loader_assets.hpp"
#include "support/fake_http_server.hpp"
#include "support/hostile_files.hpp"
#include "support/hostile_server.hpp"
#include "support/log_capture.hpp"
#include "support/recording_shell.hpp"
#include "support/temp_dir.hpp"

extern "C" const char* __asan_default_options() { return "quarantine_size_mb=4"; }

namespace kestovane {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::StartsWith;

constexpr std::uint64_t MiB = 1 << 20;

// A body that never ends, and a gzip stream that never ends and never inflates to a byte,
// end at the cap on an asset's body as a failed attempt, before the disk fills; memory
// stays flat while the server sends, event after event.
TEST(AssetMemory, AnEndlessAssetEndsAtTheCapWithFlatMemory) {
  testing::TempDir temp;
  testing::ScopedEnv home("HOME", (temp.path() / "home").string());
  testing::ScopedEnv data("XDG_DATA_HOME", std::nullopt);
  fs::path loader = *loader_directory();
  testing::FakeHttpServer server;
  LoaderConfiguration config;
  config.updater.push_back(Server{server.url()});
  testing::LogCapture logs;

  struct Case {
    std::string file_path;
    testing::Reply reply;
    std::uint64_t cap;
  };
  // The empty blocks run against the built-in cap: about a minute of sending.
  const std::vector<Case> cases{
      {"assets/empty-blocks.bin", testing::endless_empty_gzip(), http::Limits{}.asset_bytes},
      {"assets/endless.gz", testing::endless_body(), 16 * MiB},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.file_path);
    http::Limits limits;
    limits.asset_bytes = test.cap;
    testing::ScopedLimits scoped(limits);
    server.reply("/" + test.file_path, test.reply);
    logs.clear();
    testing::CountingShell shell;
    testing::PeakMemory memory;
    {
      testing::FileSizeLimit disk(32 * MiB);
      update_assets(shell, config, {{test.file_path, 1}}, loader);
    }

    auto messages = logs.messages("kestovane::loader_assets");
    EXPECT_THAT(messages, Contains("Error while attempting to download file: error reading response body from url (" +
                                   server.url() + "/" + test.file_path + "): the body is larger than the " +
                                   std::to_string(test.cap) + " bytes allowed"));
    EXPECT_EQ(messages.back(), "Failed to download file: " + test.file_path);
    EXPECT_FALSE(fs::exists(loader / test.file_path));
    EXPECT_TRUE(fs::is_empty(loader / "assets"));
    EXPECT_GT(shell.progress_count(), 100u);
    EXPECT_THAT(shell.last_progress(), StartsWith("Downloading assets 1/1|"));
    EXPECT_LT(memory.growth(), 32 * MiB);
  }
}

}  // namespace
}  // namespace kestovane
