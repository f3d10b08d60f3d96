/*
 * Tests unpack_runtime_archive, which writes the entries of gzip-compressed tar bytes below a
 * runtime folder. Each test builds an archive in memory with make_archive from file, folder,
 * symlink and hard-link entries, unpacks it, and checks the disk. The checks cover what lands
 * inside, that nothing is written or changed outside, that unpacking again over the first result
 * gives the same tree, and that bytes which are no gzip tar are refused. The fixture keeps a
 * runtime folder beside an outside folder holding a secret file, which is what the hostile
 * archives aim at.
 */
#include "java_downloader/unpack.hpp"

#include <sys/stat.h>

#include <gmock/gmock.h>

#include "support/temp_dir.hpp"
#include "test_archive.hpp"

namespace kestovane {
namespace {

using testing::ArchiveEntry;
using testing::file;
using testing::folder;
using testing::hard_link;
using testing::symlink;
namespace fs = std::filesystem;

// Everything below `root`, as relative paths.
std::set<std::string> listing(const fs::path& root) {
  std::set<std::string> names;
  // recursive_directory_iterator does not follow directory links by default, so a link is listed
  // under its own name and nothing behind it is; the root itself is not in the set.
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    names.insert(fs::relative(entry.path(), root).string());
  }
  return names;
}

class Unpack : public ::testing::Test {
 protected:
  Unpack() {
    fs::create_directories(runtime());
    temp.write("outside/secret", "secret");
  }
  fs::path runtime() const { return temp.path() / "runtime"; }
  fs::path outside() const { return temp.path() / "outside"; }

  std::expected<void, IoError> unpack(const std::string& archive) { return unpack_runtime_archive(archive, runtime()); }

  testing::TempDir temp;
};

TEST_F(Unpack, WritesFilesFoldersAndTheLinksThatStayInside) {
  // The leading "./", the ".." link target and the "." target all resolve inside the runtime
  // folder, so this archive must unpack without error.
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
  // The streamed message is built only when the assertion fails, and it unpacks once more just to
  // read the error text.
  ASSERT_TRUE(unpack(archive)) << unpack(archive).error().message();

  // desktop/LICENSE is a link to ../base/LICENSE, so reading it gives the base text while the
  // entry itself stays a link.
  EXPECT_EQ(testing::read_file(runtime() / "jre/legal/desktop/LICENSE"), "license text");
  EXPECT_TRUE(fs::is_symlink(runtime() / "jre/legal/desktop/LICENSE"));
  EXPECT_TRUE(fs::equivalent(runtime() / "jre/bin/java", runtime() / "jre/bin/java-copy"));
  EXPECT_EQ(fs::status(runtime() / "jre/bin/java").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  EXPECT_TRUE(fs::is_directory(runtime() / "jre/lib/current"));
}

TEST_F(Unpack, NothingOfAHostileArchiveLandsOutside) {
  struct Case {
    std::string name;
    std::vector<ArchiveEntry> entries;
    bool link_on_disk = false;  // runtime/lib is a link to the outside folder beforehand
  };
  std::string outside_path = outside().string();
  // In "link climbing from another link", here points at jre itself. Read on disk, up's target
  // here/../.. goes from jre to runtime and then on to the temp folder, though as text it stops at
  // runtime. jre/up/outside is then the outside folder.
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
      {"hard link out", {hard_link("jre/secret", "../outside/secret")}},
      {"absolute hard link", {hard_link("jre/secret", outside_path + "/secret")}},
      {"hard link through a link on disk", {hard_link("jre/secret", "lib/secret")}, true},
      {"hard link to a link", {symlink("jre/up", ".."), hard_link("jre/up-again", "jre/up")}},
  };
  // Each case gets its own temp folder, so a file one case lets through cannot hide or fail the
  // next.
  for (const auto& [name, entries, link_on_disk] : cases) {
    testing::TempDir fresh;
    fs::path runtime_folder = fresh.path() / "runtime";
    fs::create_directories(runtime_folder);
    fs::path outside_folder = fresh.path() / "outside";
    fresh.write("outside/secret", "secret");
    // runtime/lib already points at the outside folder, so any entry under lib/ that is followed
    // would be written there.
    if (link_on_disk) fs::create_directory_symlink(outside_folder, runtime_folder / "lib");
    // The absolute cases were built from the fixture's outside path and are re-aimed at this
    // case's outside folder.
    std::vector<ArchiveEntry> rewritten = entries;
    for (auto& entry : rewritten) {
      // The absolute cases aim at this case's own outside folder.
      if (entry.name.starts_with(outside_path)) entry.name.replace(0, outside_path.size(), outside_folder.string());
      if (entry.data.starts_with(outside_path)) entry.data.replace(0, outside_path.size(), outside_folder.string());
    }

    auto result = unpack_runtime_archive(testing::make_archive(rewritten), runtime_folder);

    // Every case must fail, and the checks below must still hold. ../escape.txt and
    // jre/../../escape.txt would land at the top of the temp folder, and the outside folder must
    // hold only the unchanged secret.
    EXPECT_FALSE(result) << name;
    EXPECT_EQ(listing(fresh.path()).count("escape.txt"), 0u) << name;
    EXPECT_EQ(listing(outside_folder), std::set<std::string>{"secret"}) << name;
    EXPECT_EQ(testing::read_file(outside_folder / "secret"), "secret") << name;
  }
}

TEST_F(Unpack, ReplacesWhatIsThereAndUnpacksTwiceTheSame) {
  // The old release is owner-read-only and the old java is a link to the secret, so both must be
  // replaced. Writing through the link would change the secret, which the last check forbids.
  temp.write("runtime/jre/release", "old");
  fs::permissions(runtime() / "jre/release", fs::perms::owner_read);
  fs::create_directories(runtime() / "jre/bin");
  fs::create_symlink(outside() / "secret", runtime() / "jre/bin/java");
  auto archive = testing::make_archive({
      file("jre/release", "JAVA_VERSION=\"1.8.0\"\n", 0444),
      file("jre/bin/java", "elf", 0755),
      symlink("jre/bin/java-link", "java"),
      hard_link("jre/bin/java-copy", "jre/bin/java"),
  });

  ASSERT_TRUE(unpack(archive));
  auto first = listing(runtime());
  ASSERT_TRUE(unpack(archive)) << unpack(archive).error().message();

  EXPECT_EQ(listing(runtime()), first);
  EXPECT_EQ(testing::read_file(runtime() / "jre/release"), "JAVA_VERSION=\"1.8.0\"\n");
  EXPECT_FALSE(fs::is_symlink(runtime() / "jre/bin/java"));
  EXPECT_EQ(testing::read_file(runtime() / "jre/bin/java"), "elf");
  EXPECT_EQ(testing::read_file(outside() / "secret"), "secret");
}

TEST_F(Unpack, SetIdBitsAreNotRestored) {
  // 06755 asks for set-user-ID and set-group-ID on top of 0755; only the plain permission bits may
  // come back.
  ASSERT_TRUE(unpack(testing::make_archive({file("jre/bin/tool", "x", 06755), folder("jre/shared")})));
  struct stat tool {};
  ASSERT_EQ(::stat((runtime() / "jre/bin/tool").c_str(), &tool), 0);
  EXPECT_EQ(tool.st_mode & (S_ISUID | S_ISGID), 0u);
  EXPECT_NE(tool.st_mode & S_IXUSR, 0u);
}

TEST_F(Unpack, WhatIsNoTarGzFails) {
  // Bytes from a fixed seed, so every run builds the same archive. The tar entry stays large after
  // gzip, so cutting the archive in half stops inside its data.
  std::string noise(20000, '\0');
  std::uint32_t state = 12345;
  for (auto& byte : noise) byte = static_cast<char>((state = state * 1103515245 + 12345) >> 24);
  std::string archive = testing::make_archive({file("jre/lib/modules", noise), file("jre/release", "x")});
  struct Case {
    std::string name;
    std::string bytes;
  };
  // "gzip of no tar" keeps the 10-byte gzip header of an empty archive and follows it with zeros,
  // so only what comes after the header is wrong.
  const std::vector<Case> cases{
      {"empty", ""},
      {"plain tar", testing::make_archive({file("jre/release", "x")}, false)},
      {"html", "<html><body>Not Found</body></html>"},
      {"cut short", archive.substr(0, archive.size() / 2)},
      {"gzip of no tar", testing::make_archive({}).substr(0, 10) + std::string(100, '\0')},
  };
  for (const auto& [name, bytes] : cases) {
    EXPECT_FALSE(unpack(bytes)) << name;
  }
  EXPECT_EQ(unpack("").error().message(), "invalid gzip header");
}

}  // namespace
}  // namespace kestovane
