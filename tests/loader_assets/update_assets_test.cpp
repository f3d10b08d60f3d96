/*
 * Tests update_assets, the stage that brings each listed asset in the loader directory up to date.
 * Each fixture points HOME at a temporary folder so that loader_directory() resolves inside it. It
 * runs loopback FakeHttpServers for content and records the shell's progress and the log under the
 * loader's target. A test serves gzip bodies at "/assets/..." paths and calls update_assets with a
 * server configuration and a list of path and crc32c pairs. It then checks the files on disk, the
 * folder listings for leftovers, the messages and the requests the servers saw.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "content_server/gzip.hpp"
#include "game_storage/crc32c.hpp"
#include "game_storage/game_storage.hpp"
#include "http_client/http_client.hpp"
#include "loader_assets/loader_assets.hpp"
#include "platform/replacement_file.hpp"
#include "support/fake_http_server.hpp"
#include "support/hostile_files.hpp"
#include "support/hostile_server.hpp"
#include "support/log_capture.hpp"
#include "support/recording_shell.hpp"
#include "support/temp_dir.hpp"

namespace kestovane {
namespace {

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::FakeHttpServer;
using testing::FileSizeLimit;
using testing::gzip_bomb;
using testing::PeakMemory;
using testing::LogCapture;
using testing::read_file;
using testing::RecordingShell;
using testing::Reply;
using testing::answer;
using testing::ScopedEnv;
using testing::TempDir;
using sample::gzip;

constexpr std::string_view target = "kestovane::loader_assets";

std::string random_bytes(std::size_t size) {
  // The fixed seed 7 gives the same bytes for each size, and random bytes barely compress, so
  // their gzip form stays about as large as the input.
  std::mt19937 random(7);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

// A loader directory of its own, content servers on loopback, and a shell that records.
class UpdateAssetsTest : public ::testing::Test {
 protected:
  // Members, including the ScopedEnv ones, are built before SetUp runs, so this resolves with HOME
  // already set. The tests write existing files under "home/.local/share/.Kestovane/loader" and
  // expect them here.
  void SetUp() override { loader = *loader_directory(); }

  // Keeps the servers in the given order, which is the order in which update_assets tries them for
  // each file.
  LoaderConfiguration servers(std::initializer_list<const FakeHttpServer*> list) {
    LoaderConfiguration config;
    for (const FakeHttpServer* server : list) {
      Server entry;
      entry.url = server->url();
      config.updater.push_back(entry);
    }
    return config;
  }

  // Serves `content` gzip-compressed for FilePath "assets/<name>".
  void serve(FakeHttpServer& server, const std::string& name, std::string_view content) {
    server.reply("/assets/" + name, answer(gzip(content)));
  }

  std::vector<std::string> messages() const { return logs.messages(target); }

  // Every name in a folder of the loader directory: a temporary file left behind would show.
  std::vector<std::string> names_in(const fs::path& relative) const { return names_of(loader / relative); }
  // An error such as a missing folder is swallowed and gives an empty list; names are sorted so
  // listings compare exactly.
  static std::vector<std::string> names_of(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir temp;
  ScopedEnv home{"HOME", (temp.path() / "home").string()};
  // Unset, so the data folder falls back to HOME's ".local/share", where the tests write their
  // existing files.
  ScopedEnv data{"XDG_DATA_HOME", std::nullopt};
  ScopedEnv cache{"XDG_CACHE_HOME", std::nullopt};
  fs::path loader;
  FakeHttpServer first;
  FakeHttpServer second;
  RecordingShell shell;
  LogCapture logs;
};

TEST_F(UpdateAssetsTest, CountsOnlyTheEntriesThatNeedADownload) {
  std::vector<ResourceFile> kept;
  for (int i = 1; i <= 10; ++i) {
    std::string name = "file" + std::to_string(i) + ".txt";
    std::string content = "content of " + name;
    // Each entry carries the crc32c of its content. Files 3 and 7 exist only on the server; the
    // other eight are written beforehand with matching content.
    kept.push_back({"assets/" + name, crc32c(content)});
    if (i == 3 || i == 7) {
      serve(first, name, content);
    } else {
      temp.write(fs::path("home/.local/share/.Kestovane/loader/assets") / name, content);
    }
  }

  update_assets(shell, servers({&first}), kept, loader);

  // Only the two downloads advance n, while the total stays the list's 10 entries. Each small body
  // ends at 100 percent.
  EXPECT_THAT(shell.progress(), ElementsAre("Downloading assets 1/10|100", "Downloading assets 2/10|100"));
  EXPECT_EQ(read_file(loader / "assets/file3.txt"), "content of file3.txt");
  EXPECT_EQ(read_file(loader / "assets/file7.txt"), "content of file7.txt");
  EXPECT_THAT(messages(), Contains("Skipping up-to-date file: assets/file1.txt - " +
                                   std::to_string(crc32c("content of file1.txt"))));
  EXPECT_THAT(messages(), Contains("Downloading file: file3.txt from " + first.url() + "/assets/file3.txt at \"" +
                                   (loader / "assets/file3.txt").string() + "\""));
  // Up-to-date files cost no request.
  EXPECT_EQ(first.requests().size(), 2u);
}

TEST_F(UpdateAssetsTest, AGzFileIsStoredAsReceivedWithoutLengthThePercentageUsesTheDefaultSize) {
  std::string archive = random_bytes(2'048'000);
  Reply chunked = answer(archive);
  // Without a length the percentage has no known total; the 2,048,000 bytes come in four pieces of
  // 512,000.
  chunked.announce_length = false;
  chunked.piece_size = 512'000;
  first.reply("/assets/pack.gz", chunked);

  update_assets(shell, servers({&first}), {{"assets/pack.gz", crc32c(archive)}}, loader);

  EXPECT_TRUE(read_file(loader / "assets/pack.gz") == archive);
  auto progress = shell.progress();
  ASSERT_FALSE(progress.empty());
  // The last event reads 200: the percentage is taken against a default size rather than capped,
  // and the bytes received come to twice that size.
  EXPECT_EQ(progress.back(), "Downloading assets 1/1|200");
  // The next start finds it up to date: the hash is that of the compressed bytes.
  logs.clear();
  update_assets(shell, servers({&first}), {{"assets/pack.gz", crc32c(archive)}}, loader);
  EXPECT_THAT(messages(), Contains(HasSubstr("Skipping up-to-date file: assets/pack.gz")));
}

TEST_F(UpdateAssetsTest, OnlyTheLowerCaseGzSuffixSkipsDecompression) {
  serve(first, "Texture.GZ", "texture");
  serve(first, "a", "seven bytes and one");
  // A server path is "/assets/" followed by the file path minus its first seven characters, so
  // "assets_" asks for "/assets/" itself.
  first.reply("/assets/", answer(gzip("exactly seven")));

  // The upper-case ".GZ" is inflated like any other name, and the zero hashes only force
  // downloads, since none of these files exists yet.
  update_assets(shell, servers({&first}),
                {{"assets/Texture.GZ", crc32c("texture")}, {"assets/a", 0}, {"assets_", 0}}, loader);

  EXPECT_EQ(read_file(loader / "assets/Texture.GZ"), "texture");
  EXPECT_EQ(read_file(loader / "assets/a"), "seven bytes and one");
  EXPECT_EQ(read_file(loader / "assets_"), "exactly seven");
}

TEST_F(UpdateAssetsTest, TheNextServerDeliversWhenTheFirstFails) {
  // The 404 from first is one failed attempt. Because second then delivers, no final failure is
  // logged.
  first.reply("/assets/lib/game.jar", answer("", 404));
  serve(second, "lib/game.jar", "the game library");

  update_assets(shell, servers({&first, &second}), {{"assets/lib/game.jar", crc32c("the game library")}}, loader);

  EXPECT_EQ(read_file(loader / "assets/lib/game.jar"), "the game library");
  auto lines = messages();
  // One such message is logged per attempt, hence two.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Downloading file: assets/lib/game.jar"), 2);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) {
                            return line.starts_with("Error while attempting to download file: ");
                          }),
            1);
  EXPECT_THAT(lines, Not(Contains(HasSubstr("Failed to download file"))));
}

TEST_F(UpdateAssetsTest, AFileThatNoServerDeliversKeepsItsOldContent) {
  temp.write("home/.local/share/.Kestovane/loader/assets/old.txt", "old content");
  // first's body breaks after 1000 bytes and second's is not gzip. With both attempts failed, the
  // old content stays and the last message names the file.
  Reply broken = answer(gzip(random_bytes(100000)));
  broken.break_after = 1000;
  first.reply("/assets/old.txt", broken);
  second.reply("/assets/old.txt", answer("this is not gzip"));

  update_assets(shell, servers({&first, &second}), {{"assets/old.txt", crc32c("new content")}}, loader);

  EXPECT_EQ(read_file(loader / "assets/old.txt"), "old content");
  auto lines = messages();
  EXPECT_THAT(lines, Contains(HasSubstr("error reading response body")));
  EXPECT_THAT(lines, Contains(HasSubstr("gzip: ")));
  EXPECT_EQ(lines.back(), "Failed to download file: assets/old.txt");
}

// A name that leads to a folder, through links at the name or on the way, is a folder: it
// counts as changed, every server's attempt fails as for a folder standing there, and the
// links and the player's files where they lead stay as they were.
TEST_F(UpdateAssetsTest, AFolderAtTheLocalPathFailsEveryAttempt) {
  struct Link {
    fs::path at;
    fs::path target;  // as written in the link
  };
  struct Case {
    std::string name;
    std::string file_path;
    fs::path folder;  // where the path leads
    std::vector<Link> links;
  };
  // A second temporary folder under /dev/shm, so that links can lead outside the loader's tree.
  const TempDir other_disk("/dev/shm");
  const fs::path disk = other_disk.path();
  // In each case a real folder stands where file_path leads: at the name itself, through a link at
  // the name, or through links on the way. A player's file is placed inside it.
  const std::vector<Case> cases{
      {"real-folder", "assets/blocked.jar", loader / "assets/blocked.jar", {}},
      {"link-to-another-disk", "runtime", disk / "rt", {{loader / "runtime", disk / "rt"}}},
      {"link-inside-the-loader-folder", "other1/music", loader / "player-music",
       {{loader / "other1/music", "../player-music"}}},
      {"link-through-a-linked-folder", "assets/moved/music", disk / "music",
       {{loader / "assets/moved", disk / "moved"}, {disk / "moved/music", "../music"}}},
  };
  for (const Case& test : cases) {
    fs::create_directories(test.folder);
    std::ofstream(test.folder / "keep.txt") << "the player's own";
    for (const Link& link : test.links) {
      fs::create_directories(link.at.parent_path());
      fs::create_directory_symlink(link.target, link.at);
    }
    // Drops the first seven characters, whatever they are: "runtime" asks for "/assets/" and
    // "other1/music" for "/assets/music".
    std::string server_path = "/assets/" + test.file_path.substr(7);
    first.reply(server_path, answer(gzip("server bytes")));
    second.reply(server_path, answer(gzip("server bytes")));
    logs.clear();

    update_assets(shell, servers({&first, &second}), {{test.file_path, 0}}, loader);

    for (const Link& link : test.links) {
      EXPECT_TRUE(fs::is_symlink(link.at)) << test.name << ": " << link.at;
      if (fs::is_symlink(link.at)) {
        EXPECT_EQ(fs::read_symlink(link.at), link.target) << test.name;
      }
    }
    EXPECT_TRUE(fs::is_directory(test.folder)) << test.name;
    EXPECT_THAT(names_of(test.folder), ElementsAre("keep.txt")) << test.name;
    EXPECT_EQ(read_file(test.folder / "keep.txt"), "the player's own") << test.name;
    auto lines = messages();
    // Each of the two servers' attempts fails with the "Is a directory" error, and then the file
    // is reported as failed.
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "Error while attempting to download file: Is a directory (os error 21)"),
              2)
        << test.name;
    EXPECT_EQ(lines.back(), "Failed to download file: " + test.file_path) << test.name;
  }
}

// A folder, or a link to one, can take the name while the file is written: the commit
// refuses it then as well, and the temporary file goes with the object.
TEST(ReplacementFile, CommitRefusesAFolderThatTookTheNameAfterTheFileWasCreated) {
  const TempDir folder;
  const TempDir elsewhere;
  fs::create_directory(elsewhere.path() / "theirs");
  // The file is created and written first; only then does a real folder, or a link to an empty
  // folder elsewhere, take the name. The commit therefore meets it late.
  for (const std::string name : {"real", "link"}) {
    auto file = platform::ReplacementFile::create(folder.path(), name, 0644);
    ASSERT_TRUE(file) << name;
    ASSERT_TRUE(file->write(std::string_view("bytes")));
    if (name == "real") fs::create_directory(folder.path() / name);
    if (name == "link") fs::create_directory_symlink(elsewhere.path() / "theirs", folder.path() / name);

    auto committed = file->commit();

    ASSERT_FALSE(committed) << name;
    // The link gives the same is_a_directory error as the real folder, so it is judged by where it
    // leads.
    EXPECT_EQ(committed.error(), std::errc::is_a_directory) << name;
  }
  EXPECT_TRUE(fs::is_symlink(folder.path() / "link"));
  EXPECT_TRUE(fs::is_empty(elsewhere.path() / "theirs"));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder.path())) names.push_back(entry.path().filename());
  // No temporary name remains although both commits failed; each file object ended with its loop
  // pass.
  EXPECT_THAT(names, ::testing::UnorderedElementsAre("real", "link"));
}

constexpr std::uint64_t MiB = 1 << 20;

TEST_F(UpdateAssetsTest, AGzipBombIsWrittenAsItInflatesWithoutBeingHeld) {
  // Inflates to 512 MiB. Hash 1 matches nothing, so the download is forced.
  constexpr std::uint64_t inflated = 512 * MiB;
  first.reply("/assets/bomb.bin", answer(gzip_bomb(inflated)));
  PeakMemory memory;

  update_assets(shell, servers({&first}), {{"assets/bomb.bin", 1}}, loader);

  EXPECT_EQ(fs::file_size(loader / "assets/bomb.bin"), inflated);
  // Growth must stay under 64 MiB for a 512 MiB file, so the inflated bytes have to reach disk as
  // they come rather than be held.
  EXPECT_LT(memory.growth(), 64 * MiB);
  EXPECT_THAT(messages(), Not(Contains(HasSubstr("Error"))));
  // Still one event after every chunk, of the compressed bytes received.
  EXPECT_GT(shell.progress().size(), 1u);
  EXPECT_EQ(shell.progress().back(), "Downloading assets 1/1|100");
  EXPECT_THAT(names_in("assets"), ElementsAre("bomb.bin"));
}

// Whatever breaks an attempt, the file it would replace is still the old one and nothing
// of the new one is left beside it; a write that fails ends the transfer at once.
TEST_F(UpdateAssetsTest, AFailedAttemptLeavesTheOldFileAndNoTrace) {
  struct Case {
    std::string name;
    std::string file_name;
    Reply reply;
    std::uint64_t file_size_limit;  // 0: none
    std::string error;
  };
  std::string compressed = gzip(random_bytes(100'000));
  Reply broken = answer(compressed);
  broken.break_after = 1000;
  // The cases are a write refused by a file size limit, a body cut off in transit, a gzip stream
  // cut in half and a body that is not gzip. The size-limit case comes twice: a bomb, and an
  // endless body named ".gz" so it is stored without inflating.
  const std::vector<Case> cases{
      {"bomb-past-a-full-disk", "old.bin", answer(gzip_bomb(1024 * MiB)), 4 * MiB, "File too large (os error 27)"},
      {"endless-stored-body-past-a-full-disk", "old.gz", testing::endless_body(), 64 * 1024,
       "File too large (os error 27)"},
      {"body-breaks-off", "old.bin", broken, 0, "error reading response body"},
      {"gzip-cut-short", "old.bin", answer(compressed.substr(0, compressed.size() / 2)), 0,
       "gzip: unexpected end of the gzip stream"},
      {"not-gzip", "old.bin", answer("this is not gzip"), 0, "gzip: incorrect header check"},
  };
  for (const Case& test : cases) {
    std::string folder = "assets/" + test.name;
    std::string file_path = folder + "/" + test.file_name;
    // Each case gets its own folder holding an old file, so the listing check sees only that
    // case's names.
    temp.write(fs::path("home/.local/share/.Kestovane/loader") / file_path, "old content");
    first.reply("/assets/" + test.name + "/" + test.file_name, test.reply);
    logs.clear();
    PeakMemory memory;
    auto start = std::chrono::steady_clock::now();
    {
      // The size limit lives only for the call, in its own block, so it is gone before read_file
      // and the listings run.
      std::optional<FileSizeLimit> limit;
      if (test.file_size_limit != 0) limit.emplace(test.file_size_limit);
      update_assets(shell, servers({&first}), {{file_path, 1}}, loader);
    }
    auto elapsed = std::chrono::steady_clock::now() - start;

    EXPECT_TRUE(read_file(loader / file_path) == "old content") << test.name;
    EXPECT_THAT(names_in(folder), ElementsAre(test.file_name)) << test.name;
    EXPECT_THAT(messages(),
                Contains(AllOf(HasSubstr("Error while attempting to download file: "), HasSubstr(test.error))))
        << test.name;
    EXPECT_EQ(messages().back(), "Failed to download file: " + file_path) << test.name;
    EXPECT_LT(memory.growth(), 64 * MiB) << test.name;
    // The two-second bound covers the endless body too: a failed write must stop the reading
    // instead of draining the stream.
    EXPECT_LT(elapsed, std::chrono::seconds(2)) << test.name;
  }
}

// Links in the loader directory are the player's own layout (a folder moved elsewhere in it
// or to another disk, a link left in its place): they are followed wherever they lead, for the check and for the
// download. A download renews the asset by renaming the new file over the name, so a link at
// the name is replaced and its target never written, and one that leads nowhere is a
// missing file.
TEST_F(UpdateAssetsTest, LinksAreFollowedAndALinkAtTheNameIsReplacedByTheDownload) {
  // other-disk holds a moved folder, a file a link points at, and a jar whose content already
  // matches the list.
  const fs::path other_disk = temp.path() / "other-disk";
  temp.write("other-disk/moved/a.txt", "old a");
  temp.write("other-disk/theirs.txt", "the target stays");
  temp.write("other-disk/game.jar", "jar content");
  fs::create_directories(loader / "assets/sub/deeper");
  // "assets/moved" leads out of the tree by an absolute link and "assets/alias" leads inside it by
  // a relative one. "hello.txt" points to a missing file, and "out.txt" and "game.jar" point to
  // files outside.
  fs::create_directory_symlink(other_disk / "moved", loader / "assets/moved");
  fs::create_directory_symlink("sub/deeper", loader / "assets/alias");
  fs::create_symlink("missing.txt", loader / "assets/sub/hello.txt");
  fs::create_symlink(other_disk / "theirs.txt", loader / "assets/out.txt");
  fs::create_symlink(other_disk / "game.jar", loader / "assets/game.jar");
  serve(first, "moved/a.txt", "new a");
  serve(first, "moved/new/b.txt", "b");
  serve(first, "alias/c.txt", "c");
  serve(first, "sub/hello.txt", "hello");
  serve(first, "out.txt", "new out");
  serve(first, "game.jar", "a new jar");
  // game.jar's hash is that of "jar content", its target's content, so the check reads through the
  // link and finds it current. The other five entries are downloaded.
  const std::vector<ResourceFile> kept{{"assets/moved/a.txt", crc32c("new a")},
                                       {"assets/moved/new/b.txt", crc32c("b")},
                                       {"assets/alias/c.txt", crc32c("c")},
                                       {"assets/sub/hello.txt", crc32c("hello")},
                                       {"assets/out.txt", crc32c("new out")},
                                       {"assets/game.jar", crc32c("jar content")}};

  update_assets(shell, servers({&first}), kept, loader);

  EXPECT_EQ(read_file(other_disk / "moved/a.txt"), "new a");
  EXPECT_EQ(read_file(other_disk / "moved/new/b.txt"), "b");
  // "alias/c.txt" lands in sub/deeper, through the relative link.
  EXPECT_EQ(read_file(loader / "assets/sub/deeper/c.txt"), "c");
  EXPECT_TRUE(fs::is_symlink(loader / "assets/moved"));
  EXPECT_TRUE(fs::is_symlink(loader / "assets/alias"));
  EXPECT_FALSE(fs::is_symlink(loader / "assets/sub/hello.txt"));
  EXPECT_EQ(read_file(loader / "assets/sub/hello.txt"), "hello");
  // The dangling link is replaced by a file of its own; nothing is made at the name it pointed to.
  EXPECT_FALSE(fs::exists(loader / "assets/sub/missing.txt"));
  EXPECT_FALSE(fs::is_symlink(loader / "assets/out.txt"));
  EXPECT_EQ(read_file(loader / "assets/out.txt"), "new out");
  EXPECT_EQ(read_file(other_disk / "theirs.txt"), "the target stays");
  EXPECT_TRUE(fs::is_symlink(loader / "assets/game.jar"));
  EXPECT_EQ(read_file(other_disk / "game.jar"), "jar content");
  EXPECT_THAT(messages(), Contains("Skipping up-to-date file: assets/game.jar - " +
                                   std::to_string(crc32c("jar content"))));
  EXPECT_THAT(messages(), Not(Contains(HasSubstr("Error"))));
  EXPECT_THAT(messages(), Not(Contains(HasSubstr("Skipping file"))));
  // Five downloads, none of them for game.jar.
  EXPECT_EQ(first.requests().size(), 5u);
  EXPECT_EQ(first.hits("/assets/game.jar"), 0u);

  // The next start finds every file where the links lead, and asks for nothing.
  logs.clear();
  update_assets(shell, servers({&first}), kept, loader);
  for (const ResourceFile& entry : kept) {
    EXPECT_THAT(messages(), Contains("Skipping up-to-date file: " + entry.file_path + " - " +
                                     std::to_string(entry.file_hash)));
  }
  EXPECT_EQ(first.requests().size(), 5u);
}

// An asset travels as one gzip stream: whatever follows its end, in the same chunk or a
// later one, and even without end, fails the attempt at once, and the next server is asked.
TEST_F(UpdateAssetsTest, BytesAfterTheGzipStreamFailTheAttempt) {
  Reply later_chunk = answer(gzip("hello") + "trailing bytes");
  // The first piece ends exactly where the gzip stream ends, and the trailer follows 50 ms later,
  // so it reaches the client as a separate piece.
  later_chunk.piece_size = gzip("hello").size();
  later_chunk.piece_delay = std::chrono::milliseconds(50);
  const std::vector<std::pair<std::string, Reply>> cases{
      {"trailer", answer(gzip("hello") + "trailing bytes")},
      {"trailer-in-a-later-chunk", later_chunk},
      {"second-member", answer(gzip("hello") + gzip("world"))},
      {"endless-trailer", testing::endless_after(gzip("hello"))},
  };
  for (const auto& [name, reply] : cases) {
    std::string file_path = "assets/" + name + "/x.bin";
    temp.write(fs::path("home/.local/share/.Kestovane/loader") / file_path, "old content");
    first.reply("/" + file_path, reply);
    serve(second, name + "/x.bin", "new content");
    logs.clear();
    auto start = std::chrono::steady_clock::now();

    update_assets(shell, servers({&first, &second}), {{file_path, crc32c("new content")}}, loader);

    // The two-second bound covers the endless trailer: the attempt must fail on the first trailing
    // bytes instead of reading on.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << name;
    EXPECT_EQ(read_file(loader / file_path), "new content") << name;
    EXPECT_THAT(messages(),
                Contains("Error while attempting to download file: gzip: bytes after the end of the gzip stream"))
        << name;
    EXPECT_THAT(messages(), Not(Contains(HasSubstr("Failed to download file")))) << name;
    // Only x.bin remains, so the failed attempt left no temporary file.
    EXPECT_THAT(names_in("assets/" + name), ElementsAre("x.bin")) << name;
  }
}

// A temporary file that an interrupted download left in an asset's folder is removed when
// the stage next works on an asset there; one that a download still writes is kept, and
// so is every other name and every other folder.
TEST_F(UpdateAssetsTest, TemporaryFilesLeftByAnInterruptedDownloadAreRemoved) {
  const fs::path base = "home/.local/share/.Kestovane/loader";
  // These three are removed. Each sits in a folder that holds a listed asset, and each name is
  // ".kestovane-" plus eight lower-case letters or digits plus ".part".
  for (std::string name : {"assets/.kestovane-0a1b2c3d.part", "assets/lib/.kestovane-zzzzzzzz.part",
                           "assets/current/.kestovane-00000000.part"}) {
    temp.write(base / name, "left behind");
  }
  // Each kept name differs from that form by upper-case letters, by length, by its suffix, by a
  // prefix before the dot, or by a ninth character.
  const std::vector<std::string> kept_names{".kestovane-ABCDEFGH.part", ".kestovane-abc.part",
                                            ".kestovane-0a1b2c3d.partial", "x.kestovane-0a1b2c3d.part",
                                            ".kestovane-0a1b2c3d1.part"};
  for (const std::string& name : kept_names) temp.write(base / "assets" / name, "not ours");
  // The same form, but in folders that hold no listed asset, so they stay.
  temp.write(base / "runtime/.kestovane-0a1b2c3d.part", "not an asset folder");
  temp.write(base / "other/.kestovane-0a1b2c3d.part", "not an asset folder");
  // A folder with a matching name is kept too.
  fs::create_directories(loader / "assets/.kestovane-f0f0f0f0.part");
  temp.write(base / "assets/current/up-to-date.txt", "same");
  // A live ReplacementFile in assets/lib holds a temporary name of the same form while this run
  // works there, and it must survive.
  auto live = platform::ReplacementFile::create(loader / "assets/lib", "game.jar", 0644);
  ASSERT_TRUE(live);
  serve(first, "new.txt", "new");
  serve(first, "lib/game.jar", "game");

  update_assets(shell, servers({&first}),
                {{"assets/new.txt", crc32c("new")},
                 {"assets/lib/game.jar", crc32c("game")},
                 {"assets/current/up-to-date.txt", crc32c("same")}},
                loader);

  std::vector<std::string> expected = kept_names;
  // Besides the kept names, "assets" holds the matching folder, the two subfolders and the new
  // download; its stale temporary file is gone.
  expected.insert(expected.end(), {".kestovane-f0f0f0f0.part", "current", "lib", "new.txt"});
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in("assets"), expected);
  EXPECT_THAT(names_in("assets/current"), ElementsAre("up-to-date.txt"));
  auto lib = names_in("assets/lib");
  ASSERT_EQ(lib.size(), 2u);
  EXPECT_EQ(lib[1], "game.jar");
  // Sorted by name, the live temporary file comes before "game.jar", and it must not be the stale
  // one.
  EXPECT_TRUE(lib[0].starts_with(".kestovane-") && lib[0] != ".kestovane-zzzzzzzz.part") << lib[0];
  EXPECT_TRUE(fs::exists(loader / "runtime/.kestovane-0a1b2c3d.part"));
  EXPECT_TRUE(fs::exists(loader / "other/.kestovane-0a1b2c3d.part"));
}

// A path longer than the system takes, as a whole or in one name, is passed over as such.
TEST_F(UpdateAssetsTest, PathsOverTheSystemLimitArePassedOverAsTooLong) {
  // A single name of 300 characters exceeds the system's limit for one name. The second path grows
  // in 11-character steps to over 5000 characters as a whole.
  std::string long_name = "assets/" + std::string(300, 'n') + ".txt";
  std::string long_path = "assets";
  while (long_path.size() < 5000) long_path += "/abcdefghij";
  long_path += "/x.txt";
  serve(first, "good.txt", "good");

  update_assets(shell, servers({&first}), {{long_name, 1}, {long_path, 1}, {"assets/good.txt", crc32c("good")}},
                loader);

  for (const std::string& file_path : {long_name, long_path}) {
    EXPECT_THAT(messages(), Contains("Skipping file whose path is too long: \"" + file_path + "\""));
  }
  EXPECT_THAT(messages(), Not(Contains(HasSubstr("outside the loader directory"))));
  EXPECT_EQ(first.requests().size(), 1u);
  // Neither long entry advances n, so every event reads 1/3, all of them for good.txt.
  EXPECT_THAT(shell.progress(), Each(HasSubstr("Downloading assets 1/3|")));
}

// The file is made only when the body is to be written: a folder that cannot take it fails
// the attempt after the request and its progress, with the file system's error, and the
// next server is asked the same.
TEST_F(UpdateAssetsTest, AFolderThatCannotTakeTheFileFailsWhenTheBodyIsWritten) {
  struct Case {
    std::string file_path;
    Reply reply;
    bool has_chunks;
  };
  // The empty body has no chunks, so it gives no progress event, yet it still fails once the file
  // is to be made.
  const std::vector<Case> cases{
      {"assets/file.txt/x.bin", answer(gzip("content")), true},
      {"assets/file.txt/empty.gz", answer(""), false},
  };
  // A regular file at "assets/file.txt" makes each path beneath it fail with "Not a directory"
  // when the file is made.
  temp.write("home/.local/share/.Kestovane/loader/assets/file.txt", "a file where a folder belongs");
  for (const Case& test : cases) {
    first.reply("/" + test.file_path, test.reply);
    second.reply("/" + test.file_path, test.reply);
    logs.clear();
    RecordingShell recording;

    update_assets(recording, servers({&first, &second}), {{test.file_path, 1}}, loader);

    // Each server is asked exactly once: the failure comes after the request, not from a check
    // before it.
    EXPECT_EQ(first.hits("/" + test.file_path), 1u) << test.file_path;
    EXPECT_EQ(second.hits("/" + test.file_path), 1u) << test.file_path;
    if (test.has_chunks) {
      EXPECT_GE(recording.progress().size(), 2u) << test.file_path;
      EXPECT_THAT(recording.progress(), Each(HasSubstr("Downloading assets 1/1|"))) << test.file_path;
    } else {
      EXPECT_THAT(recording.progress(), ::testing::IsEmpty()) << test.file_path;
    }
    auto lines = messages();
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "Error while attempting to download file: Not a directory (os error 20)"),
              2)
        << test.file_path;
    EXPECT_EQ(lines.back(), "Failed to download file: " + test.file_path);
    EXPECT_EQ(read_file(loader / "assets/file.txt"), "a file where a folder belongs");
  }
}

TEST_F(UpdateAssetsTest, CreatesTheFoldersWhereTheFileBelongs) {
  serve(first, "a/b/c/deep.txt", "deep");
  update_assets(shell, servers({&first}), {{"assets/a/b/c/deep.txt", crc32c("deep")}}, loader);
  EXPECT_EQ(read_file(loader / "assets/a/b/c/deep.txt"), "deep");
}

// Only the path's own text can lead it out of the loader directory: a root, a drive or a
// ".." name.
TEST_F(UpdateAssetsTest, PathsOutsideTheLoaderDirectoryAreNeitherCheckedNorFetched) {
  fs::path outside = temp.path() / "outside";
  fs::create_directories(outside);
  serve(first, "../../evil.so", "evil");
  serve(first, "good.txt", "good");

  // A ".." escape, an absolute path, a drive path, a path too short to form a server path, and one
  // good file.
  update_assets(shell, servers({&first}),
                {{"assets/../../evil.so", 1},
                 {(outside / "evil.so").string(), 1},
                 {"C:\\evil.so", 1},
                 {"short", 1},
                 {"assets/good.txt", crc32c("good")}},
                loader);

  EXPECT_FALSE(fs::exists(outside / "evil.so"));
  EXPECT_FALSE(fs::exists(temp.path() / "home/.local/evil.so"));
  EXPECT_EQ(read_file(loader / "assets/good.txt"), "good");
  // Only good.txt is requested; none of the four passed-over entries reaches a server.
  EXPECT_EQ(first.requests().size(), 1u);
  // n does not advance for the entries passed over.
  EXPECT_THAT(shell.progress(), Contains(HasSubstr("Downloading assets 1/5|")));
  for (std::string file_path : {std::string("assets/../../evil.so"), (outside / "evil.so").string()}) {
    EXPECT_THAT(messages(), Contains("Skipping file outside the loader directory: \"" + file_path + "\""));
  }
  // The backslash appears doubled, since the path is logged quoted with escapes.
  EXPECT_THAT(messages(), Contains("Skipping file outside the loader directory: \"C:\\\\evil.so\""));
  EXPECT_THAT(messages(), Contains("Skipping file whose server path cannot be formed: \"short\""));
}

TEST_F(UpdateAssetsTest, AServerWithoutUrlIsPassedOver) {
  serve(first, "x.txt", "x");
  LoaderConfiguration config = servers({&first});
  // An empty Server goes first, so the stage has to step past it to reach the working one.
  config.updater.insert(config.updater.begin(), Server{});

  update_assets(shell, config, {{"assets/x.txt", crc32c("x")}}, loader);

  EXPECT_EQ(read_file(loader / "assets/x.txt"), "x");
  EXPECT_THAT(messages(), Contains("Skipping server without url"));
}

}  // namespace
}  // namespace kestovane
