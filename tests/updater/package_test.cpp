/*
 * Tests the package helpers the installer uses. unpack_zip writes a ZIP archive into a folder and
 * returns its entries, or refuses the whole archive when it is not a whole ZIP, or when an entry
 * would lead out of the folder, write through a link or name a path twice. find_entry picks the
 * launcher from that entry list, and replace_executable puts a new executable in the launcher's
 * place. Unpack tests work in a folder inside a temporary parent, so listing the parent shows what
 * was written and whether anything escaped.
 */
#include "shell/updater/package.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "signing.hpp"
#include "support/hostile_files.hpp"
#include "support/temp_dir.hpp"
#include "support/test_archive.hpp"

namespace kestovane::updater {
namespace {

namespace fs = std::filesystem;
using testing::file;
using testing::folder;
using testing::make_archive;
using testing::Packing;
using testing::read_file;
using testing::symlink;
using testing::TempDir;

// Every path below `folder`, relative to it.
std::vector<std::string> listing(const fs::path& folder) {
  std::vector<std::string> paths;
  // Links are listed but not followed, so a link to a folder adds one entry and not the folder's
  // contents.
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    paths.push_back(entry.path().lexically_relative(folder).string());
  }
  // Sorting makes comparisons independent of the directory's iteration order.
  std::sort(paths.begin(), paths.end());
  return paths;
}

// The unpack folder sits inside a parent, so that anything escaping it can be seen.
struct UnpackFixture {
  TempDir parent;
  fs::path folder;
  // canonical resolves any link in the temporary path, so the folder handed to unpack_zip is its
  // real location.
  UnpackFixture() : folder(fs::canonical(parent.path()) / "unpack") { fs::create_directory(folder); }
};

TEST(Unpack, WritesFilesFoldersAndContainedLinks) {
  UnpackFixture fixture;
  auto entries = unpack_zip(make_archive({folder("bin/"), file("bin/kestovane", "new launcher"),
                                          file("share/doc/README", "read me"), symlink("bin/docs", "../share/doc"),
                                          symlink("latest", "bin/kestovane")},
                                         Packing::Zip),
                            fixture.folder);
  ASSERT_TRUE(entries) << entries.error();
  // bin/docs appears once and without children: links inside the folder are written as links.
  EXPECT_EQ(listing(fixture.parent.path()),
            (std::vector<std::string>{"unpack", "unpack/bin", "unpack/bin/docs", "unpack/bin/kestovane",
                                      "unpack/latest", "unpack/share", "unpack/share/doc", "unpack/share/doc/README"}));
  EXPECT_EQ(read_file(fixture.folder / "bin/kestovane"), "new launcher");
  EXPECT_EQ(fs::read_symlink(fixture.folder / "bin/docs"), "../share/doc");
  // Entries come back in archive order: index 1 is the file, index 4 the link "latest", which is
  // no regular file.
  ASSERT_EQ(entries->size(), 5u);
  EXPECT_EQ((*entries)[1].name, "bin/kestovane");
  EXPECT_TRUE((*entries)[1].regular_file);
  EXPECT_FALSE((*entries)[4].regular_file);
}

TEST(Unpack, RefusesTheWholeArchiveForAnEntryThatLeadsOut) {
  struct Case {
    std::string name;
    testing::ArchiveEntry bad;
  };
  const std::vector<Case> cases{
      {"parent folder", file("../escaped", "x")},
      {"parent folder deeper down", file("bin/../../escaped", "x")},
      {"absolute name", file("{parent}/escaped", "x")},
      {"absolute link target", symlink("bin/sh", "/bin/sh")},
      {"link climbing out", symlink("bin/up", "../../escaped")},
      {"link climbing out and back", symlink("up", "../unpack/x")},
      // Beside a link "b" to ".", this one would lead to the folder's parent.
      {"link climbing through a name", symlink("a", "b/..")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UnpackFixture fixture;
    // A harmless entry first: it must not be written either.
    testing::ArchiveEntry bad = c.bad;
    // Replaces the 8 characters of "{parent}" with the absolute parent path, making the entry name
    // absolute.
    if (bad.name.starts_with("{parent}")) bad.name.replace(0, 8, fixture.parent.path().string());
    auto unpacked = unpack_zip(make_archive({file("bin/kestovane", "new launcher"), bad}, Packing::Zip), fixture.folder);
    EXPECT_FALSE(unpacked);
    EXPECT_EQ(listing(fixture.parent.path()), std::vector<std::string>{"unpack"});
  }
}

TEST(Unpack, RefusesToWriteThroughALinkOfTheArchive) {
  UnpackFixture fixture;
  fs::create_directory(fixture.parent.path() / "outside");
  // "through" links to a folder inside the unpack folder, so the link itself is contained; the
  // refusal comes from writing through it.
  auto unpacked = unpack_zip(make_archive({folder("sub/"), symlink("through", "sub"),
                                           file("through/file", "written through a link")},
                                          Packing::Zip),
                             fixture.folder);
  EXPECT_FALSE(unpacked);
  EXPECT_FALSE(fs::exists(fixture.folder / "sub/file"));
}

// The launcher is picked from the list by its first entry, but what lies on disk at the end
// is what the last entry of that path made: a package that names a path twice is refused.
TEST(Unpack, RefusesAPackageThatNamesOnePathTwice) {
  struct Case {
    std::string name;
    std::vector<testing::ArchiveEntry> entries;
    bool refused;
  };
  // "./bin//kestovane" is the same path written another way. Names that differ only in case are
  // distinct, and "./" names the folder itself and may stand beside files.
  const std::vector<Case> cases{
      {"a file twice", {file("bin/kestovane", "checked"), file("bin/kestovane", "installed")}, true},
      {"a file, then a link of that name",
       {file("bin/kestovane", "checked"), file("bin/other", "installed"), symlink("bin/kestovane", "other")}, true},
      {"the same path written another way",
       {file("bin/kestovane", "checked"), file("./bin//kestovane", "installed")}, true},
      {"a folder, then a file of that name", {folder("bin/kestovane/"), file("bin/kestovane", "x")}, true},
      {"a folder twice", {folder("bin/"), folder("bin"), file("bin/kestovane", "x")}, true},
      {"names that differ in case", {file("bin/kestovane", "x"), file("bin/Kestovane", "y")}, false},
      {"the folder itself beside its files", {folder("./"), file("bin/kestovane", "x")}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UnpackFixture fixture;
    auto unpacked = unpack_zip(make_archive(c.entries, Packing::Zip), fixture.folder);
    EXPECT_EQ(!unpacked, c.refused);
    if (!c.refused) continue;
    // A refusal names the duplicate and leaves only the empty unpack folder.
    EXPECT_NE(unpacked.error().find("twice"), std::string::npos) << unpacked.error();
    EXPECT_EQ(listing(fixture.parent.path()), std::vector<std::string>{"unpack"});
  }
}

TEST(Unpack, RefusesWhatIsNoZipArchive) {
  UnpackFixture fixture;
  // Plain text is refused, and so is the first half of a real archive.
  EXPECT_FALSE(unpack_zip("MZ this is an executable, not an archive", fixture.folder));
  std::string zip = make_archive({file("bin/kestovane", std::string(5000, 'k'))}, Packing::Zip);
  EXPECT_FALSE(unpack_zip(zip.substr(0, zip.size() / 2), fixture.folder));
}

TEST(FindEntry, TakesTheFirstRegularFileOfThatName) {
  // The folder "kestovane/" and the non-regular "bin/kestovane" are skipped, and "a/kestovane.exe"
  // has another file name. "b/kestovane" is the first regular file whose last component matches,
  // ahead of "c/kestovane".
  const std::vector<ArchiveEntry> entries{
      {"kestovane/", false}, {"bin/kestovane", false}, {"a/kestovane.exe", true},
      {"b/kestovane", true}, {"c/kestovane", true},
  };
  EXPECT_EQ(find_entry(entries, "kestovane"), "b/kestovane");
  EXPECT_EQ(find_entry(entries, "other"), std::nullopt);
}

TEST(ReplaceExecutable, SwapsInANewExecutableFileAtomically) {
  TempDir folder;
  auto target = folder.write("kestovane", "old launcher");
  ::chmod(target.c_str(), 0700);
  // A real program of this machine: nothing else may take the launcher's place.
  const std::string new_launcher = read_file(testing::sign_tool());
  auto source = folder.write("unpacked/kestovane", new_launcher);

  // A process that runs the old launcher keeps its file; only the name moves on.
  int running = ::open(target.c_str(), O_RDONLY);
  // This descriptor keeps the old file open across the replacement.
  ASSERT_GE(running, 0);

  auto replaced = replace_executable(source, target);
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_EQ(read_file(target), new_launcher);
  // The result is 0755 even though the old file was 0700: the mode is set rather than carried
  // over.
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, static_cast<fs::perms>(0755));
  char old_content[32] = {};
  // The old descriptor still reads the 12 bytes of "old launcher", so the name was pointed at a
  // new file instead of the old one being overwritten.
  EXPECT_EQ(::pread(running, old_content, sizeof old_content, 0), 12);
  EXPECT_STREQ(old_content, "old launcher");
  ::close(running);
  // The source stays where it was, and no temporary file is left beside the target.
  EXPECT_EQ(listing(folder.path()), (std::vector<std::string>{"kestovane", "unpacked", "unpacked/kestovane"}));
}

TEST(ReplaceExecutable, LeavesTheOldFileWhenTheNewOneCannotBeRead) {
  TempDir folder;
  auto target = folder.write("kestovane", "old launcher");
  // A missing source is an error that leaves the target and the folder as they were.
  EXPECT_FALSE(replace_executable(folder.path() / "missing", target));
  EXPECT_EQ(read_file(target), "old launcher");
  EXPECT_EQ(listing(folder.path()), std::vector<std::string>{"kestovane"});

  // An unpacked file that declares more than any launcher holds is refused, not read.
  testing::make_sparse_file(folder.path() / "huge", std::uint64_t{1} << 40);
  EXPECT_FALSE(replace_executable(folder.path() / "huge", target));
  EXPECT_EQ(read_file(target), "old launcher");
  EXPECT_EQ(listing(folder.path()), (std::vector<std::string>{"huge", "kestovane"}));
}

}  // namespace
}  // namespace kestovane::updater
