/*
 * Runs the whole runtime step against a real JRE archive supplied at build time through
 * KESTOVANE_STANDIN_RUNTIME_ARCHIVE, then feeds the result to update_path_variable. It checks the
 * unpacked home and library, and the size line the download prints. It also checks that the
 * windows entry is skipped, that symbolic links inside the image survive, and the PATH that
 * follows.
 */
#include <gmock/gmock.h>

#include "game_runtime/prepare_runtime.hpp"
#include "machine.hpp"
#include "main/path_variable.hpp"

namespace kestovane {
namespace {

namespace fs = std::filesystem;

TEST(StandinRuntime, IsDownloadedUnpackedAcceptedAndPutOnThePath) {
  testing::Machine machine;
  machine.server.reply("/standin-jre-linux-x64.tar.gz",
                       testing::answer(testing::read_file(KESTOVANE_STANDIN_RUNTIME_ARCHIVE)));
  LoaderConfiguration config;
  // The windows entry comes first and must be passed over for the linux one.
  config.runtime = {{"windows", machine.server.url() + "/never"},
                    {"linux", machine.server.url() + "/standin-jre-linux-x64.tar.gz"}};

  ::testing::internal::CaptureStdout();
  auto prepared = prepare_runtime(machine.shell, config);
  std::string printed = ::testing::internal::GetCapturedStdout();

  ASSERT_TRUE(prepared) << prepared.error().debug();
  fs::path home = machine.runtime_folder() / "jre1.8.0-standin";
  EXPECT_EQ(prepared->java_home, home);
  EXPECT_EQ(prepared->jvm_library, home / "lib/server/libjvm.so");
  // The printed size equals the archive's size on disk, since the server serves the file whole.
  EXPECT_EQ(printed, "Downloading java archive, size: " +
                         std::to_string(fs::file_size(KESTOVANE_STANDIN_RUNTIME_ARCHIVE)) + "\n");
  EXPECT_EQ(machine.server.hits("/never"), 0u);
  // The first search found nothing: the runtime folder did not exist yet.
  EXPECT_TRUE(machine.capture.contains("No Java Runtime found, downloading..."));
  EXPECT_EQ(machine.shell.progress().back(), "Locating runtime...|100");
  // The image's links, all inside it, survive the unpack.
  EXPECT_TRUE(fs::is_symlink(home / "legal/java.desktop/LICENSE"));
  EXPECT_EQ(testing::read_file(home / "legal/java.desktop/LICENSE"), testing::read_file(home / "legal/java.base/LICENSE"));

  // The library sits in home/lib/server, so that is the lib folder and home/lib the bin folder,
  // put first; the tail "/usr/bin:/bin" is the PATH the machine starts with.
  EXPECT_EQ(update_path_variable(*prepared), (home / "lib").string() + ":" + (home / "lib/server").string() + ":/usr/bin:/bin");
  EXPECT_EQ(std::string(std::getenv("PATH")), (home / "lib").string() + ":" + (home / "lib/server").string() + ":/usr/bin:/bin");
}

}  // namespace
}  // namespace kestovane
