/*
 * Tests the loader's storage functions against a temporary home directory. It covers where the
 * loader directory lies and when it is created, reading whole files under a byte bound, CRC-32C
 * file checksums, the up-to-date check, and creating the parent folders of assets. The
 * GameStorageTest fixture points HOME into a temporary folder, unsets the XDG variables so the
 * defaults under HOME apply, and captures log records. Each test can then compare the messages
 * logged under the game_storage target. Several cases put links, FIFOs, devices, sparse files or
 * plain files where something else is expected.
 */
#include "game_storage/game_storage.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "game_storage/crc32c.hpp"
#include "support/hostile_files.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace kestovane {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::LogCapture;
using testing::ScopedEnv;
using testing::TempDir;

// Log target whose messages the tests compare; records from other targets are left out.
constexpr std::string_view target = "kestovane::game_storage";

// A home of its own, with the XDG folders left to their defaults.
class GameStorageTest : public ::testing::Test {
 protected:
  fs::path home() const { return temp.path() / "home"; }
  // With XDG_DATA_HOME unset, the data folder defaults to .local/share under HOME.
  fs::path expected_loader() const { return home() / ".local/share/.Kestovane/loader"; }

  // Members are built in declaration order, and home_env reads temp.path(), so temp must stay
  // declared first.
  TempDir temp;
  ScopedEnv home_env{"HOME", (temp.path() / "home").string()};
  ScopedEnv data_env{"XDG_DATA_HOME", std::nullopt};
  ScopedEnv cache_env{"XDG_CACHE_HOME", std::nullopt};
  LogCapture logs;
};

TEST_F(GameStorageTest, LoaderDirectoryIsCreatedOnFirstUseAndFoundLater) {
  EXPECT_EQ(loader_directory(), expected_loader());
  EXPECT_TRUE(fs::is_directory(expected_loader()));
  EXPECT_EQ(loader_directory(), expected_loader());
  // A successful lookup, first or later, logs nothing.
  EXPECT_TRUE(logs.records().empty());

  // An absolute XDG_DATA_HOME replaces .local/share under HOME.
  ScopedEnv data("XDG_DATA_HOME", (temp.path() / "data").string());
  EXPECT_EQ(loader_directory(), temp.path() / "data/.Kestovane/loader");
}

TEST_F(GameStorageTest, FoldersThatDoNotResolveGiveNoLoaderDirectory) {
  struct Case {
    const char* variable;
    std::optional<std::string> value;
  };
  // An unset, relative or empty HOME all fail. Each of the two calls logs the same message, hence
  // two equal records.
  for (const Case& bad : {Case{"HOME", std::nullopt}, Case{"HOME", "relative/home"}, Case{"HOME", ""}}) {
    ScopedEnv env(bad.variable, bad.value);
    // Cleared per case so each case's records stand alone.
    logs.clear();
    EXPECT_EQ(loader_directory(), std::nullopt) << bad.value.value_or("(unset)");
    EXPECT_EQ(runtime_directory(), std::nullopt);
    EXPECT_THAT(logs.messages(target),
                ElementsAre("Unable to create loader directories", "Unable to create loader directories"));
  }
  // A relative XDG value is ignored in favour of the default below $HOME.
  ScopedEnv relative("XDG_DATA_HOME", "relative/data");
  EXPECT_EQ(loader_directory(), expected_loader());
}

TEST_F(GameStorageTest, AFileInTheWayOfTheLoaderDirectory) {
  // A plain file at the loader path fails with the singular message, unlike the missing-HOME case.
  temp.write("home/.local/share/.Kestovane/loader", "not a folder");
  EXPECT_EQ(loader_directory(), std::nullopt);
  EXPECT_THAT(logs.messages(target), ElementsAre("Unable to create loader directory"));
}

TEST_F(GameStorageTest, RuntimeDirectoryIsNamedButNotCreated) {
  EXPECT_EQ(runtime_directory(), expected_loader() / "runtime");
  EXPECT_TRUE(fs::is_directory(expected_loader()));
  // Naming the runtime folder creates the loader folder but not the runtime folder itself.
  EXPECT_FALSE(fs::exists(expected_loader() / "runtime"));
}

TEST_F(GameStorageTest, ReadsWholeFilesOfAnySizeUpToTheBound) {
  // Sizes run up to exactly the bound; one byte more must fail.
  constexpr std::size_t bound = 300001;
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65536}, bound}) {
    std::string content(size, '\0');
    // i * 7 gives varied bytes, starting with a NUL, so truncation at a NUL would show.
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 7);
    auto path = temp.write("file", content);
    auto read = read_whole_file(path, bound);
    ASSERT_TRUE(read);
    EXPECT_TRUE(*read == content) << size;
  }
  // Errors carry the errno of the failing step.
  EXPECT_EQ(read_whole_file(temp.path() / "missing", bound).error().code, ENOENT);
  EXPECT_EQ(read_whole_file(temp.path(), bound).error().code, EISDIR);

  // Past the bound, whether the size says so or only the bytes do.
  EXPECT_EQ(read_whole_file(temp.write("file", std::string(bound + 1, 'x')), bound).error().code, EFBIG);
  // A 1 TiB sparse file: its size alone is past the bound, and it occupies almost no disk.
  testing::make_sparse_file(temp.path() / "sparse", std::uint64_t{1} << 40);
  EXPECT_EQ(read_whole_file(temp.path() / "sparse", bound).error().code, EFBIG);
  // Files in /proc report a size of 0 yet yield bytes, so the bound must also hold for the bytes
  // actually read.
  EXPECT_EQ(read_whole_file("/proc/self/status", 16).error().code, EFBIG);
}

TEST_F(GameStorageTest, AnUnreadableFileIsChecksummedAsEmpty) {
  fs::path folder = temp.path() / "folder";
  fs::create_directories(folder);
  // A folder cannot be read: its checksum is 0, and the log carries the OS text and errno 21.
  EXPECT_EQ(file_checksum(folder), 0u);
  EXPECT_THAT(logs.messages(target),
              ElementsAre("Unable to read file, returning empty data: \"" + folder.string() +
                          "\" - Is a directory (os error 21)"));
  // 0xE3069283, or 3808858755 in the logs, is the CRC-32C of "123456789".
  EXPECT_EQ(file_checksum(temp.write("check", "123456789")), 0xE3069283u);
}

TEST_F(GameStorageTest, UpToDateOnlyForAnExistingFileWithTheGivenChecksum) {
  // Calling loader_directory creates the folders the writes below go into.
  fs::path loader = *loader_directory();
  temp.write("home/.local/share/.Kestovane/loader/assets/check.txt", "123456789");
  temp.write("home/.local/share/.Kestovane/loader/assets/empty.txt", "");
  fs::create_directories(loader / "assets/folder.jar");
  logs.clear();

  // Each log line reads "path - actual / expected". A missing file and a folder return false
  // without logging, so only three lines appear. An empty file checksums to 0 and matches 0.
  EXPECT_TRUE(is_file_up_to_date(loader, "assets/check.txt", 0xE3069283u));
  EXPECT_FALSE(is_file_up_to_date(loader, "assets/check.txt", 1));
  EXPECT_TRUE(is_file_up_to_date(loader, "assets/empty.txt", 0));
  EXPECT_FALSE(is_file_up_to_date(loader, "assets/missing.txt", 0));
  EXPECT_FALSE(is_file_up_to_date(loader, "assets/folder.jar", 0));
  EXPECT_THAT(logs.messages(target), ElementsAre("File checksum: assets/check.txt - 3808858755 / 3808858755",
                                                 "File checksum: assets/check.txt - 3808858755 / 1",
                                                 "File checksum: assets/empty.txt - 0 / 0"));
}

// Links in the loader directory are the player's own layout: the check reads the file that
// the path leads to, wherever the links on the way and at the name lead. Only a regular
// file counts, and a link that leads nowhere is a missing file.
TEST_F(GameStorageTest, TheCheckReadsTheFileThatThePathLeadsTo) {
  fs::path loader = *loader_directory();
  temp.write("home/.local/share/.Kestovane/loader/assets/real/check.txt", "123456789");
  temp.write("outside/check.txt", "123456789");
  // A relative link, an absolute link out of the tree, a dangling link, a file link to a folder,
  // folder links, a FIFO, a link to it and a link to a device.
  fs::create_symlink("real/check.txt", loader / "assets/link.txt");
  fs::create_symlink(temp.path() / "outside/check.txt", loader / "assets/out.txt");
  fs::create_symlink("missing.txt", loader / "assets/dangling.txt");
  fs::create_symlink("real", loader / "assets/to_folder");
  fs::create_directory_symlink("real", loader / "assets/alias");
  fs::create_directory_symlink(temp.path() / "outside", loader / "assets/escape");
  ASSERT_EQ(::mkfifo((loader / "assets/pipe").c_str(), 0644), 0);
  fs::create_symlink("pipe", loader / "assets/to_pipe");
  fs::create_symlink("/dev/zero", loader / "assets/device");
  logs.clear();

  for (std::string file_path :
       {"assets/real/check.txt", "assets/link.txt", "assets/out.txt", "assets/alias/check.txt",
        "assets/escape/check.txt"}) {
    EXPECT_TRUE(is_file_up_to_date(loader, file_path, 0xE3069283u)) << file_path;
    // The log shows the given relative path, not the target the link resolves to.
    EXPECT_EQ(logs.messages(target).back(), "File checksum: " + file_path + " - 3808858755 / 3808858755");
  }
  logs.clear();
  // A trailing "/" names a folder, and "check.txt/x" passes through a file, so neither leads to a
  // regular file.
  for (std::string file_path : {"assets/dangling.txt", "assets/to_folder", "assets/pipe", "assets/to_pipe",
                                "assets/device", "assets/real/", "assets/real/check.txt/x"}) {
    EXPECT_FALSE(is_file_up_to_date(loader, file_path, 0xE3069283u)) << file_path;
    // Even an expected checksum of 0 fails, so anything but a regular file never counts as empty,
    // unlike file_checksum on a folder. The test finishing at all shows the FIFO and /dev/zero are
    // not read to their end.
    EXPECT_FALSE(is_file_up_to_date(loader, file_path, 0)) << file_path;
  }
  // Only regular files are checksummed and logged, so nothing here leaves a record.
  EXPECT_THAT(logs.messages(target), ::testing::IsEmpty());
}

TEST_F(GameStorageTest, ChecksumsAFileOfAnySizeWithoutHoldingIt) {
  // Sizes sit around 65,536-byte multiples: 65,535, 65,536 and 65,537, plus 196,615 and 1,000,003.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65535}, std::size_t{65536},
                           std::size_t{65537}, std::size_t{3 * 65536 + 7}, std::size_t{1'000'003}}) {
    std::string content(size, '\0');
    // The i / 251 term keeps the byte pattern from repeating every 256 bytes.
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 7 + i / 251);
    EXPECT_EQ(file_checksum(temp.write("file", content)), crc32c(content)) << size;
  }

  // 256 MiB of holes that read as zeros.
  constexpr std::uint64_t size = std::uint64_t{256} << 20;
  testing::make_sparse_file(temp.path() / "sparse", size);
  std::vector<std::uint8_t> zeros(1 << 20, 0);
  std::uint32_t expected = 0;
  // 256 MiB in 1 MiB steps is 256 extensions of zeros, giving the CRC of the whole file.
  for (std::uint64_t done = 0; done < size; done += zeros.size()) expected = crc32c_extend(expected, zeros);
  testing::PeakMemory memory;
  EXPECT_EQ(file_checksum(temp.path() / "sparse"), expected);
  // Growth must stay under 64 MiB, a quarter of the file, so the file cannot be held whole.
  EXPECT_LT(memory.growth(), std::uint64_t{64} << 20);
}

TEST_F(GameStorageTest, CreatesAssetFoldersAndLogsTheParentEitherWay) {
  fs::path loader = expected_loader();
  create_asset_directories("assets/deep/er/file.bin");
  EXPECT_TRUE(fs::is_directory(loader / "assets/deep/er"));
  create_asset_directories("assets/deep/er/other.bin");
  std::string parent = "\"" + (loader / "assets/deep/er").string() + "\"";
  // The parent is logged whether it was just created or already there.
  EXPECT_THAT(logs.messages(target),
              ElementsAre("Asset parent: \"" + (loader / "assets/deep/er/file.bin").string() + "\"," + parent,
                          "Asset parent: \"" + (loader / "assets/deep/er/other.bin").string() + "\"," + parent));

  // Where a link to a folder stands on the way, inside the loader directory or out of it,
  // the folders are made where it leads.
  logs.clear();
  // A relative link inside the loader folder, so "alias/new" lands in assets/deep/new.
  fs::create_directory_symlink("assets/deep", loader / "alias");
  fs::create_directories(temp.path() / "other-disk");
  fs::create_directory_symlink(temp.path() / "other-disk", loader / "moved");
  create_asset_directories("alias/new/file.bin");
  create_asset_directories("moved/new/file.bin");
  EXPECT_TRUE(fs::is_directory(loader / "assets/deep/new"));
  EXPECT_TRUE(fs::is_directory(temp.path() / "other-disk/new"));
  // The logged paths go through the links as given, not the folders they lead to.
  EXPECT_THAT(logs.messages(target),
              ElementsAre("Asset parent: \"" + (loader / "alias/new/file.bin").string() + "\",\"" +
                              (loader / "alias/new").string() + "\"",
                          "Asset parent: \"" + (loader / "moved/new/file.bin").string() + "\",\"" +
                              (loader / "moved/new").string() + "\""));
}

TEST_F(GameStorageTest, AssetFolderFailuresAreLogged) {
  // A plain file where the assets folder belongs makes the creation fail.
  temp.write("home/.local/share/.Kestovane/loader/assets", "a file where a folder belongs");
  create_asset_directories("assets/file.bin");
  EXPECT_THAT(logs.messages(target), ElementsAre("Unable to create assets directory"));

  // A link on the way that leads nowhere cannot be made a folder through.
  logs.clear();
  fs::path loader = expected_loader();
  // The link's target does not exist, so no folder can be made through it.
  fs::create_directory_symlink(temp.path() / "unplugged-disk", loader / "gone");
  create_asset_directories("gone/new/file.bin");
  EXPECT_THAT(logs.messages(target), ElementsAre("Unable to create assets directory"));

  logs.clear();
  ScopedEnv no_home("HOME", std::nullopt);
  create_asset_directories("assets/file.bin");
  // Without HOME the loader folder fails first, and then the asset folders, with the plural
  // message.
  EXPECT_THAT(logs.messages(target),
              ElementsAre("Unable to create loader directories", "Unable to create assets directories"));
}

}  // namespace
}  // namespace kestovane
