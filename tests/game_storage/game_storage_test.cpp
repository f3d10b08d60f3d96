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

constexpr std::string_view target = "kestovane::game_storage";

// A home of its own, with the XDG folders left to their defaults.
class GameStorageTest : public ::testing::Test {
 protected:
  fs::path home() const { return temp.path() / "home"; }
  fs::path expected_loader() const { return home() / ".local/share/.Kestovane/loader"; }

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
  EXPECT_TRUE(logs.records().empty());

  ScopedEnv data("XDG_DATA_HOME", (temp.path() / "data").string());
  EXPECT_EQ(loader_directory(), temp.path() / "data/.Kestovane/loader");
}

TEST_F(GameStorageTest, FoldersThatDoNotResolveGiveNoLoaderDirectory) {
  struct Case {
    const char* variable;
    std::optional<std::string> value;
  };
  for (const Case& bad : {Case{"HOME", std::nullopt}, Case{"HOME", "relative/home"}, Case{"HOME", ""}}) {
    ScopedEnv env(bad.variable, bad.value);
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
  temp.write("home/.local/share/.Kestovane/loader", "not a folder");
  EXPECT_EQ(loader_directory(), std::nullopt);
  EXPECT_THAT(logs.messages(target), ElementsAre("Unable to create loader directory"));
}

TEST_F(GameStorageTest, RuntimeDirectoryIsNamedButNotCreated) {
  EXPECT_EQ(runtime_directory(), expected_loader() / "runtime");
  EXPECT_TRUE(fs::is_directory(expected_loader()));
  EXPECT_FALSE(fs::exists(expected_loader() / "runtime"));
}

TEST_F(GameStorageTest, ReadsWholeFilesOfAnySizeUpToTheBound) {
  constexpr std::size_t bound = 300001;
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65536}, bound}) {
    std::string content(size, '\0');
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 7);
    auto path = temp.write("file", content);
    auto read = read_whole_file(path, bound);
    ASSERT_TRUE(read);
    EXPECT_TRUE(*read == content) << size;
  }
  EXPECT_EQ(read_whole_file(temp.path() / "missing", bound).error().code, ENOENT);
  EXPECT_EQ(read_whole_file(temp.path(), bound).error().code, EISDIR);

  // Past the bound, whether the size says so or only the bytes do.
  EXPECT_EQ(read_whole_file(temp.write("file", std::string(bound + 1, 'x')), bound).error().code, EFBIG);
  testing::make_sparse_file(temp.path() / "sparse", std::uint64_t{1} << 40);
  EXPECT_EQ(read_whole_file(temp.path() / "sparse", bound).error().code, EFBIG);
  EXPECT_EQ(read_whole_file("/proc/self/status", 16).error().code, EFBIG);
}

TEST_F(GameStorageTest, AnUnreadableFileIsChecksummedAsEmpty) {
  fs::path folder = temp.path() / "folder";
  fs::create_directories(folder);
  EXPECT_EQ(file_checksum(folder), 0u);
  EXPECT_THAT(logs.messages(target),
              ElementsAre("Unable to read file, returning empty data: \"" + folder.string() +
                          "\" - Is a directory (os error 21)"));
  EXPECT_EQ(file_checksum(temp.write("check", "123456789")), 0xE3069283u);
}

TEST_F(GameStorageTest, UpToDateOnlyForAnExistingFileWithTheGivenChecksum) {
  fs::path loader = *loader_directory();
  temp.write("home/.local/share/.Kestovane/loader/assets/check.txt", "123456789");
  temp.write("home/.local/share/.Kestovane/loader/assets/empty.txt", "");
  fs::create_directories(loader / "assets/folder.jar");
  logs.clear();

  EXPECT_TRUE(is_file_up_to_date(loader, "assets/check.txt", 0xE3069283u));
  EXPECT_FALSE(is_file_up_to_date(loader, "assets/check.txt", 1));
  EXPECT_TRUE(is_file_up_to_date(loader, "assets/empty.txt", 0));
  EXPECT_FALSE(is_file_up_to_date(loader, "assets/missing.txt", 0));
  EXPECT_FALSE(is_file_up_to_date(loader, "assets/folder.jar", 0));
  EXPECT_THAT(logs.messages(target), ElementsAre("File checksum: assets/check.txt - 3808858755 / 3808858755",
                                                 "File checksum: assets/check.txt - 3808858755 / 1",
                                                 "File checksum: assets/empty.txt - 0 / 0"));
}

// Only a regular file at the name counts: the name is looked up once, with no link followed
// at it, and the checksum is taken of what that lookup opened. A link to a folder on the way
// is followed while it stays inside the loader directory.
TEST_F(GameStorageTest, OnlyARegularFileAtTheNameIsUpToDate) {
  fs::path loader = *loader_directory();
  temp.write("home/.local/share/.Kestovane/loader/assets/real/check.txt", "123456789");
  temp.write("outside/check.txt", "123456789");
  fs::create_symlink("real/check.txt", loader / "assets/link.txt");
  fs::create_directory_symlink("real", loader / "assets/alias");
  fs::create_directory_symlink(temp.path() / "outside", loader / "assets/escape");
  ASSERT_EQ(::mkfifo((loader / "assets/pipe").c_str(), 0644), 0);
  logs.clear();

  EXPECT_TRUE(is_file_up_to_date(loader, "assets/real/check.txt", 0xE3069283u));
  EXPECT_TRUE(is_file_up_to_date(loader, "assets/alias/check.txt", 0xE3069283u));
  for (std::string file_path : {"assets/link.txt", "assets/escape/check.txt", "assets/pipe", "assets/real/"}) {
    EXPECT_FALSE(is_file_up_to_date(loader, file_path, 0xE3069283u)) << file_path;
    EXPECT_FALSE(is_file_up_to_date(loader, file_path, 0)) << file_path;
  }
  EXPECT_THAT(logs.messages(target), ElementsAre("File checksum: assets/real/check.txt - 3808858755 / 3808858755",
                                                 "File checksum: assets/alias/check.txt - 3808858755 / 3808858755"));
}

TEST_F(GameStorageTest, ChecksumsAFileOfAnySizeWithoutHoldingIt) {
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65535}, std::size_t{65536},
                           std::size_t{65537}, std::size_t{3 * 65536 + 7}, std::size_t{1'000'003}}) {
    std::string content(size, '\0');
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 7 + i / 251);
    EXPECT_EQ(file_checksum(temp.write("file", content)), crc32c(content)) << size;
  }

  constexpr std::uint64_t size = std::uint64_t{256} << 20;
  testing::make_sparse_file(temp.path() / "sparse", size);
  std::vector<std::uint8_t> zeros(1 << 20, 0);
  std::uint32_t expected = 0;
  for (std::uint64_t done = 0; done < size; done += zeros.size()) expected = crc32c_extend(expected, zeros);
  testing::PeakMemory memory;
  EXPECT_EQ(file_checksum(temp.path() / "sparse"), expected);
  EXPECT_LT(memory.growth(), std::uint64_t{64} << 20);
}

TEST_F(GameStorageTest, CreatesAssetFoldersAndLogsTheParentEitherWay) {
  fs::path loader = expected_loader();
  create_asset_directories("assets/deep/er/file.bin");
  EXPECT_TRUE(fs::is_directory(loader / "assets/deep/er"));
  create_asset_directories("assets/deep/er/other.bin");
  std::string parent = "\"" + (loader / "assets/deep/er").string() + "\"";
  EXPECT_THAT(logs.messages(target),
              ElementsAre("Asset parent: \"" + (loader / "assets/deep/er/file.bin").string() + "\"," + parent,
                          "Asset parent: \"" + (loader / "assets/deep/er/other.bin").string() + "\"," + parent));

  // Where a link to a folder inside stands on the way, the folders are made where it leads.
  logs.clear();
  fs::create_directory_symlink("assets/deep", loader / "alias");
  create_asset_directories("alias/new/file.bin");
  EXPECT_TRUE(fs::is_directory(loader / "assets/deep/new"));
  EXPECT_THAT(logs.messages(target), ElementsAre("Asset parent: \"" + (loader / "alias/new/file.bin").string() +
                                                 "\",\"" + (loader / "alias/new").string() + "\""));
}

TEST_F(GameStorageTest, AssetFolderFailuresAreLogged) {
  temp.write("home/.local/share/.Kestovane/loader/assets", "a file where a folder belongs");
  create_asset_directories("assets/file.bin");
  EXPECT_THAT(logs.messages(target), ElementsAre("Unable to create assets directory"));

  // A link that leads out of the loader directory is not followed.
  logs.clear();
  fs::path loader = expected_loader();
  fs::create_directories(temp.path() / "outside");
  fs::create_directory_symlink(temp.path() / "outside", loader / "escape");
  create_asset_directories("escape/new/file.bin");
  EXPECT_THAT(logs.messages(target), ElementsAre("Unable to create assets directory"));
  EXPECT_FALSE(fs::exists(temp.path() / "outside/new"));

  logs.clear();
  ScopedEnv no_home("HOME", std::nullopt);
  create_asset_directories("assets/file.bin");
  EXPECT_THAT(logs.messages(target),
              ElementsAre("Unable to create loader directories", "Unable to create assets directories"));
}

TEST_F(GameStorageTest, LocatesAssetsWithEveryLinkFollowed) {
  fs::path loader = *loader_directory();
  fs::path outside = temp.path() / "outside";
  fs::create_directories(outside);
  fs::create_directories(loader / "assets");
  fs::create_directory_symlink(outside, loader / "escape");
  fs::create_directory_symlink(loader / "assets", loader / "alias");
  fs::create_symlink(outside / "passwd", loader / "assets/dangling.txt");
  temp.write("outside/real.txt", "x");
  fs::create_symlink(outside / "real.txt", loader / "assets/to_real.txt");
  std::string deep = "assets";
  while (deep.size() < 4100) deep += "/abcdefghij";

  const std::vector<std::pair<std::string, AssetLocation>> cases{
      {"assets/new/file.bin", AssetLocation::Inside},
      {"alias/file.bin", AssetLocation::Inside},
      {"escape/file.bin", AssetLocation::Outside},
      {"escape/new/deeper/file.bin", AssetLocation::Outside},
      {"assets/dangling.txt", AssetLocation::Outside},
      {"assets/to_real.txt", AssetLocation::Outside},
      {"assets/" + std::string(255, 'n'), AssetLocation::Inside},
      {"assets/" + std::string(256, 'n'), AssetLocation::TooLong},
      {"missing/" + std::string(256, 'n') + "/file.bin", AssetLocation::TooLong},
      {deep + "/file.bin", AssetLocation::TooLong},
  };
  for (const auto& [file_path, location] : cases) {
    EXPECT_EQ(locate_asset(loader, file_path), location) << file_path.substr(0, 40);
  }
}

}  // namespace
}  // namespace kestovane
