/*
 * Tests unpack_archive and list_archive on tar.gz and ZIP archives built in memory by the test
 * helpers. The Unpack fixture gives each test a temporary folder holding an empty runtime folder
 * to unpack into and an outside/secret file that no archive may reach. The cases cover ordinary
 * content (files, folders, symbolic and hard links, permissions), archives that try to write
 * outside the runtime folder, unpacking over existing content, set-id bits, input that is not a
 * valid archive, and list_archive's ordering and its refusals. The hostile-archive table runs
 * every case in a fresh folder, once per packing.
 */
#include "archive_unpack/archive_unpack.hpp"

#include <sys/stat.h>

#include <gmock/gmock.h>

#include "support/temp_dir.hpp"
#include "support/test_archive.hpp"

namespace kestovane {
namespace {

using testing::file;
using testing::folder;
using testing::hard_link;
using testing::Packing;
using testing::symlink;
using Entries = std::vector<testing::ArchiveEntry>;
namespace fs = std::filesystem;

// Every packing other than Zip maps to TarGz; the callers here pass only TarGz or Zip.
ArchiveFormat format_of(Packing packing) { return packing == Packing::Zip ? ArchiveFormat::Zip : ArchiveFormat::TarGz; }

// Used only to label the SCOPED_TRACE of a hostile case.
std::string name_of(Packing packing) { return packing == Packing::Zip ? "zip" : "tar.gz"; }

// Everything below `root`, as relative paths; links are listed under their own names.
std::set<std::string> listing(const fs::path& root) {
  // A set, so the comparison does not depend on the order in which the directory walk yields
  // entries.
  std::set<std::string> names;
  // The walk does not follow directory links, so a folder link is listed but not its contents: in
  // the ZIP test "bin/docs" appears and "bin/docs/README" does not.
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    names.insert(entry.path().lexically_relative(root).string());
  }
  return names;
}

class Unpack : public ::testing::Test {
 protected:
  // Every test starts with an empty runtime folder and a secret whose listing and content the
  // hostile cases check afterwards.
  Unpack() {
    fs::create_directories(runtime());
    temp.write("outside/secret", "secret");
  }
  fs::path runtime() const { return temp.path() / "runtime"; }
  fs::path outside() const { return temp.path() / "outside"; }

  std::expected<void, IoError> unpack(const std::string& archive, ArchiveFormat format = ArchiveFormat::TarGz) {
    return unpack_archive(archive, runtime(), format);
  }

  testing::TempDir temp;
};

TEST_F(Unpack, WritesFilesFoldersAndTheLinksThatStayInside) {
  // Every link here resolves inside the runtime folder ("../base/LICENSE" climbs one level, "."
  // points at its own folder), so the unpack must accept all of them, including the "./" prefix.
  auto archive = testing::make_archive({
      folder("jre/"),
      file("./jre/legal/base/LICENSE", "license text"),
      symlink("jre/legal/desktop/LICENSE", "../base/LICENSE"),
      file("jre/bin/java", "elf", 0755),
      hard_link("jre/bin/java-copy", "jre/bin/java"),
      folder("jre/lib/server"),
      symlink("jre/lib/current", "server"),
      symlink("jre/lib/self", "."),
  });
  // GoogleTest evaluates the streamed message only on failure, so the second unpack runs just to
  // obtain the error text.
  ASSERT_TRUE(unpack(archive)) << unpack(archive).error().message();

  EXPECT_EQ(testing::read_file(runtime() / "jre/legal/desktop/LICENSE"), "license text");
  EXPECT_TRUE(fs::is_symlink(runtime() / "jre/legal/desktop/LICENSE"));
  // equivalent compares the underlying files, so a copy in place of a real hard link fails this
  // check.
  EXPECT_TRUE(fs::equivalent(runtime() / "jre/bin/java", runtime() / "jre/bin/java-copy"));
  EXPECT_EQ(fs::status(runtime() / "jre/bin/java").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  // is_directory follows the "current" link to the "server" folder.
  EXPECT_TRUE(fs::is_directory(runtime() / "jre/lib/current"));
}

TEST_F(Unpack, AZipArchiveUnpacksLikeATarGz) {
  Entries entries{folder("bin/"), file("bin/kestovane", "new launcher", 0755), file("share/doc/README", "read me"),
                  symlink("bin/docs", "../share/doc")};
  ASSERT_TRUE(unpack(testing::make_archive(entries, Packing::Zip), ArchiveFormat::Zip));

  EXPECT_EQ(listing(runtime()), (std::set<std::string>{"bin", "bin/docs", "bin/kestovane", "share", "share/doc",
                                                       "share/doc/README"}));
  // Reading through the folder link "bin/docs" checks that the ZIP link was written as a link.
  EXPECT_EQ(testing::read_file(runtime() / "bin/docs/README"), "read me");
  EXPECT_EQ(fs::status(runtime() / "bin/kestovane").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
}

TEST_F(Unpack, NothingOfAHostileArchiveLandsOutside) {
  struct Case {
    std::string name;
    Entries entries;
    bool link_on_disk = false;  // runtime/lib is a link to the outside folder beforehand
    bool tar_only = false;      // ZIP archives hold no hard links and no fifos
  };
  std::string outside_path = outside().string();
  const std::vector<Case> cases{
      {"dot dot", {file("../escape.txt", "x")}},
      {"dot dot inside the name", {folder("jre"), file("jre/../../escape.txt", "x")}},
      {"absolute name", {file(outside_path + "/absolute.txt", "x")}},
      {"link out, then a file through it", {symlink("jre/out", "../../outside"), file("jre/out/evil.txt", "x")}},
      {"absolute link", {symlink("jre/out", outside_path), file("jre/out/evil.txt", "x")}},
      {"link climbing from another link", {symlink("jre/here", "."), symlink("jre/up", "here/../.."),
                                           file("jre/up/outside/evil.txt", "x")}},
      {"file through a link on disk", {file("lib/evil.txt", "x")}, true},
      {"folder through a link on disk", {folder("lib/deeper")}, true},
      {"hard link out", {hard_link("jre/secret", "../outside/secret")}, false, true},
      {"absolute hard link", {hard_link("jre/secret", outside_path + "/secret")}, false, true},
      {"hard link through a link on disk", {hard_link("jre/secret", "lib/secret")}, true, true},
      {"hard link to a link", {symlink("jre/up", ".."), hard_link("jre/up-again", "jre/up")}, false, true},
      {"fifo", {testing::fifo("jre/pipe")}, false, true},
  };
  for (const auto& [name, entries, link_on_disk, tar_only] : cases) {
    for (Packing packing : {Packing::TarGz, Packing::Zip}) {
      if (tar_only && packing == Packing::Zip) continue;
      SCOPED_TRACE(name + " (" + name_of(packing) + ")");
      // A new folder for each case and packing, so a case that did escape cannot affect the next
      // one.
      testing::TempDir fresh;
      fs::path runtime_folder = fresh.path() / "runtime";
      fs::create_directories(runtime_folder);
      fs::path outside_folder = fresh.path() / "outside";
      fresh.write("outside/secret", "secret");
      // The link exists only on disk, so the archive alone looks harmless.
      if (link_on_disk) fs::create_directory_symlink(outside_folder, runtime_folder / "lib");
      // Symbolic and hard link entries keep their target in data, which is why both name and data
      // are rewritten.
      Entries rewritten = entries;
      for (auto& entry : rewritten) {
        // The absolute cases aim at this case's own outside folder.
        if (entry.name.starts_with(outside_path)) entry.name.replace(0, outside_path.size(), outside_folder.string());
        if (entry.data.starts_with(outside_path)) entry.data.replace(0, outside_path.size(), outside_folder.string());
      }
      std::string archive = testing::make_archive(rewritten, packing);

      auto result = unpack_archive(archive, runtime_folder, format_of(packing));

      // Each hostile case must fail as a whole; skipping the bad entry and succeeding does not
      // count.
      EXPECT_FALSE(result);
      // Both "../escape.txt" and "jre/../../escape.txt" resolve from the runtime folder to the top
      // of the fresh folder.
      EXPECT_EQ(listing(fresh.path()).count("escape.txt"), 0u);
      // Any escape through a link or an absolute name would add a file here next to secret.
      EXPECT_EQ(listing(outside_folder), std::set<std::string>{"secret"});
      EXPECT_EQ(testing::read_file(outside_folder / "secret"), "secret");
      // The links on disk are no part of the archive: only the unpack meets them.
      if (!link_on_disk) {
        // list_archive gets no destination, so it can only judge the archive's own entries.
        EXPECT_FALSE(list_archive(archive, format_of(packing)));
      }
    }
  }
}

TEST_F(Unpack, ReplacesWhatIsThereAndUnpacksTwiceTheSame) {
  temp.write("runtime/jre/release", "old");
  // With the owner able only to read it, the file cannot be rewritten in place; the unpack has to
  // replace it.
  fs::permissions(runtime() / "jre/release", fs::perms::owner_read);
  fs::create_directories(runtime() / "jre/bin");
  // Writing "elf" through this link would overwrite the secret, which the last check would catch.
  fs::create_symlink(outside() / "secret", runtime() / "jre/bin/java");
  auto archive = testing::make_archive({
      file("jre/release", "JAVA_VERSION=\"1.8.0\"\n", 0444),
      file("jre/bin/java", "elf", 0755),
      symlink("jre/bin/java-link", "java"),
      hard_link("jre/bin/java-copy", "jre/bin/java"),
  });

  ASSERT_TRUE(unpack(archive));
  auto first = listing(runtime());
  // Unpacking again over its own result must give the same tree.
  ASSERT_TRUE(unpack(archive)) << unpack(archive).error().message();

  EXPECT_EQ(listing(runtime()), first);
  EXPECT_EQ(testing::read_file(runtime() / "jre/release"), "JAVA_VERSION=\"1.8.0\"\n");
  EXPECT_FALSE(fs::is_symlink(runtime() / "jre/bin/java"));
  EXPECT_EQ(testing::read_file(runtime() / "jre/bin/java"), "elf");
  EXPECT_EQ(testing::read_file(outside() / "secret"), "secret");
}

TEST_F(Unpack, SetIdBitsAreNotRestored) {
  // 06755 is setuid and setgid on top of rwxr-xr-x.
  ASSERT_TRUE(unpack(testing::make_archive({file("jre/bin/tool", "x", 06755), folder("jre/shared")})));
  struct stat tool {};
  ASSERT_EQ(::stat((runtime() / "jre/bin/tool").c_str(), &tool), 0);
  EXPECT_EQ(tool.st_mode & (S_ISUID | S_ISGID), 0u);
  // Only the set-id bits are dropped; the execute bit stays.
  EXPECT_NE(tool.st_mode & S_IXUSR, 0u);
}

TEST_F(Unpack, WhatIsNotOfTheFormatFails) {
  std::string noise(20000, '\0');
  std::uint32_t state = 12345;
  // Each byte is the top 8 bits of a 32-bit state advanced by a fixed multiply-and-add, so the
  // noise is identical on every run.
  for (auto& byte : noise) byte = static_cast<char>((state = state * 1103515245 + 12345) >> 24);
  // Noise barely compresses, so the archive stays large and halving it cuts into its compressed
  // data.
  Entries entries{file("jre/lib/modules", noise), file("jre/release", "x")};
  std::string archive = testing::make_archive(entries);
  std::string zip = testing::make_archive(entries, Packing::Zip);
  struct Case {
    std::string name;
    std::string bytes;
    ArchiveFormat format = ArchiveFormat::TarGz;
  };
  // "gzip of no tar" keeps the 10-byte gzip header of an empty archive and follows it with zeros;
  // "plain tar" is an uncompressed tar fed to the TarGz reader.
  const std::vector<Case> cases{
      {"empty", ""},
      {"plain tar", testing::make_archive({file("jre/release", "x")}, Packing::Tar)},
      {"html", "<html><body>Not Found</body></html>"},
      {"cut short", archive.substr(0, archive.size() / 2)},
      {"gzip of no tar", testing::make_archive({}).substr(0, 10) + std::string(100, '\0')},
      {"zip as tar.gz", zip},
      {"tar.gz as zip", archive, ArchiveFormat::Zip},
      {"executable as zip", "MZ this is an executable, not an archive", ArchiveFormat::Zip},
      {"zip cut short", zip.substr(0, zip.size() / 2), ArchiveFormat::Zip},
  };
  for (const auto& [name, bytes, format] : cases) {
    // Unpack and list must both refuse every case.
    EXPECT_FALSE(unpack(bytes, format)) << name;
    EXPECT_FALSE(list_archive(bytes, format)) << name;
  }
  // Empty input already fails at the gzip header check.
  EXPECT_EQ(unpack("").error().message(), "invalid gzip header");
}

TEST(ListArchive, GivesEveryEntryInOrderAndWritesNothing) {
  testing::TempDir cwd;
  fs::path before = fs::current_path();
  // Any file written relative to the working directory would show up in this empty folder.
  fs::current_path(cwd.path());
  auto listed = list_archive(testing::make_archive({folder("jre/"), file("jre/bin/java", "elf", 0755),
                                                    hard_link("jre/bin/java-copy", "jre/bin/java"),
                                                    symlink("jre/bin/java-link", "java"), file("./jre/release", "")}),
                             ArchiveFormat::TarGz);
  // Restored before the ASSERT, which could otherwise return early and leave the working directory
  // changed.
  fs::current_path(before);

  ASSERT_TRUE(listed) << listed.error().message();
  std::vector<std::pair<std::string, bool>> seen;
  for (const auto& entry : *listed) seen.emplace_back(entry.name, entry.regular_file);
  // Names are reported exactly as stored, "./" prefix and trailing slash included; hard and
  // symbolic links are not regular files even when they point at one.
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, bool>>{{"jre/", false},
                                                              {"jre/bin/java", true},
                                                              {"jre/bin/java-copy", false},
                                                              {"jre/bin/java-link", false},
                                                              {"./jre/release", true}}));
  EXPECT_TRUE(fs::is_empty(cwd.path()));
}

// Links that the archive makes itself are known before anything is written; the check
// refuses exactly what the unpack into an empty folder would fail on.
TEST(ListArchive, RefusesWhatTheArchivesOwnLinksMakeHostile) {
  struct Case {
    std::string name;
    Entries entries;
    bool refused;
  };
  // In the last two cases a later entry first replaces the link with a folder or a file, so what
  // follows no longer goes through a link and both functions accept it.
  const std::vector<Case> cases{
      {"file through a link of the archive", {folder("sub"), symlink("through", "sub"), file("through/file", "x")}, true},
      {"folder through a link of the archive", {symlink("through", "."), folder("through/deeper")}, true},
      {"hard link to a link of the archive", {file("a", "x"), symlink("b", "a"), hard_link("c", "b")}, true},
      {"hard link to a folder of the archive", {folder("a"), hard_link("c", "a")}, true},
      {"link replaced by a folder first", {symlink("a", "."), folder("a"), file("a/file", "x")}, false},
      {"hard link to a file replacing a link", {symlink("a", "."), file("a", "x"), hard_link("c", "a")}, false},
  };
  for (const auto& [name, entries, refused] : cases) {
    std::string archive = testing::make_archive(entries);
    testing::TempDir empty;
    // Both functions must reach the same verdict for each case; the unpack goes into an empty
    // folder, as the comment above the test requires.
    EXPECT_EQ(!list_archive(archive, ArchiveFormat::TarGz), refused) << name;
    EXPECT_EQ(!unpack_archive(archive, empty.path(), ArchiveFormat::TarGz), refused) << name;
  }
}

}  // namespace
}  // namespace kestovane
