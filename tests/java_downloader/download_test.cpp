#include "java_downloader/java_downloader.hpp"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gmock/gmock.h>

#include "http_client/http_client.hpp"
#include "log/debug_form.hpp"
#include "platform/work_folder.hpp"
#include "support/fake_http_server.hpp"
#include "support/hostile_server.hpp"
#include "support/log_capture.hpp"
#include "support/recording_shell.hpp"
#include "support/temp_dir.hpp"
#include "support/test_archive.hpp"

namespace kestovane {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using testing::answer;
using testing::Reply;
namespace fs = std::filesystem;

std::vector<std::string> listing_of(const fs::path& root) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(root)) names.push_back(entry.path().string());
  return names;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  return names;
}

// Root opens a folder whatever its mode. Without these two capabilities, which only the
// calling thread gives up and only while the object lives, it meets the mode as a player does.
class FolderModesApply {
 public:
  FolderModesApply() {
    EXPECT_EQ(::syscall(SYS_capget, &header_, saved_), 0);
    __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
    lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    EXPECT_EQ(::syscall(SYS_capset, &header_, lowered), 0);
  }
  ~FolderModesApply() { ::syscall(SYS_capset, &header_, saved_); }
  FolderModesApply(const FolderModesApply&) = delete;
  FolderModesApply& operator=(const FolderModesApply&) = delete;

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
};

// A lock on the folder at `path`, as another process holds it; released when the object goes.
class HeldLock {
 public:
  explicit HeldLock(const fs::path& path) : descriptor_(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    EXPECT_GE(descriptor_, 0) << path;
    EXPECT_EQ(::flock(descriptor_, LOCK_EX | LOCK_NB), 0) << path;
  }
  ~HeldLock() { ::close(descriptor_); }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

 private:
  int descriptor_;
};

class Download : public ::testing::Test {
 protected:
  fs::path loader() const { return temp.path() / "data/.Kestovane/loader"; }
  fs::path runtime() const { return loader() / "runtime"; }

  // The result, with everything the call printed on standard output.
  std::pair<std::expected<fs::path, LoaderError>, std::string> download(const std::string& url) {
    ::testing::internal::CaptureStdout();
    auto result = download_runtime(shell, url);
    return {std::move(result), ::testing::internal::GetCapturedStdout()};
  }

  testing::TempDir temp;
  testing::ScopedEnv home{"HOME", temp.path().string()};
  testing::ScopedEnv data{"XDG_DATA_HOME", (temp.path() / "data").string()};
  testing::FakeHttpServer server;
  testing::RecordingShell shell;
};

TEST_F(Download, ReportsThePercentageAfterEveryChunkAndPrintsTheSize) {
  struct Case {
    std::size_t size;
    bool announce_length;
    std::size_t piece;
    std::vector<std::uint32_t> percentages;
    std::string size_line;
  };
  const std::vector<Case> cases{
      {3000, true, 1000, {33, 66, 100}, "3000"},
      {100, true, 29, {28, 57, 87, 100}, "100"},  // 29 ÷ 100 × 100 lies just below 29
      {3000, false, 1000, {0, 0, 0}, "61440000"},
  };
  for (const auto& [size, announce_length, piece, percentages, size_line] : cases) {
    testing::RecordingShell case_shell;
    Reply reply = answer(std::string(size, 'x'));
    reply.announce_length = announce_length;
    reply.piece_size = piece;
    // A piece goes once the one before is reported: a client held back by a busy machine
    // would otherwise take two at once.
    reply.piece_may_go = [&case_shell, piece](std::uint64_t offset) {
      return case_shell.progress().size() >= offset / piece;
    };
    server.reply("/jre.tar.gz", reply);
    ::testing::internal::CaptureStdout();
    auto result = download_runtime(case_shell, server.url() + "/jre.tar.gz");
    std::string printed = ::testing::internal::GetCapturedStdout();

    std::vector<std::string> expected;
    for (auto percentage : percentages) expected.push_back("Downloading runtime...|" + std::to_string(percentage));
    expected.push_back("Extracting runtime...|0");
    expected.push_back("Runtime error: Could not extract...|0");
    EXPECT_EQ(case_shell.progress(), expected) << size_line;
    EXPECT_EQ(printed, "Downloading java archive, size: " + size_line + "\n");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), LoaderErrorKind::RuntimeExtractError);
  }
}

TEST_F(Download, UnpacksIntoTheRuntimeFolderItCreates) {
  server.reply("/jre.tar.gz", answer(testing::make_runtime_archive("jre1.8.0_202", "JAVA_VERSION=\"1.8.0\"\n")));
  auto [result, printed] = download(server.url() + "/jre.tar.gz");
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(*result, runtime());
  EXPECT_EQ(testing::read_file(runtime() / "jre1.8.0_202/release"), "JAVA_VERSION=\"1.8.0\"\n");
  EXPECT_THAT(shell.progress(), ElementsAre("Downloading runtime...|100", "Extracting runtime...|0"));
}

// An archive whose unpack fails after the release file: nothing of it may reach the runtime
// folder, where the search would take it for a runtime.
TEST_F(Download, AFailedUnpackLeavesTheRuntimeFolderAsItWas) {
  temp.write("data/.Kestovane/loader/runtime/jdk-installed/release", "JAVA_VERSION=\"1.8.0\"\n");
  server.reply("/jre.tar.gz",
               answer(testing::make_archive({testing::folder("jre1.8.0_202"),
                                             testing::file("jre1.8.0_202/release", "JAVA_VERSION=\"1.8.0\"\n"),
                                             testing::file("jre1.8.0_202/../../escape", "x"),
                                             testing::file("jre1.8.0_202/lib/server/libjvm.so", "")})));
  auto [result, printed] = download(server.url() + "/jre.tar.gz");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), LoaderErrorKind::RuntimeExtractError);
  EXPECT_EQ(result.error().source(), "Error extracting runtime");
  EXPECT_THAT(shell.progress(), ElementsAre("Downloading runtime...|100", "Extracting runtime...|0",
                                            "Runtime error: Could not extract...|0"));
  EXPECT_THAT(listing_of(runtime()), ElementsAre((runtime() / "jdk-installed").string(),
                                                 (runtime() / "jdk-installed/release").string()));
  EXPECT_THAT(names_in(loader()), ElementsAre("runtime"));
}

// What an unpack that was cut short left goes: a folder of a work folder's name that holds
// only what an unpack makes there, in the runtime folder or in the loader folder where
// earlier versions unpacked. A link inside is removed and what it points at stays. Anything
// else of that name is the player's own and stays whole, with a line saying so: the name's
// form alone proves nothing ("backup" has six letters).
TEST_F(Download, LeftoversOfAnInterruptedUnpackAreRemovedAndOnlyThey) {
  enum class Kind { Unpack, Empty, UnpackedOnly, PlayersFiles, UnpackAndAFile, LinkedUnpacked, Link, File };
  // Only names of a work folder's form are looked at, and each of them gets a line.
  enum class Outcome { Removed, LeftAlone, NotOfTheForm };
  struct Case {
    std::string name;
    Kind kind;
    Outcome outcome;
  };
  const std::vector<Case> cases{
      {".runtime-unpack-Ab12Cd", Kind::Unpack, Outcome::Removed},
      {".runtime-unpack-zZ09aA", Kind::Empty, Outcome::Removed},
      {".runtime-unpack-Qr78St", Kind::UnpackedOnly, Outcome::Removed},
      {".runtime-unpack-backup", Kind::PlayersFiles, Outcome::LeftAlone},
      {".runtime-unpack-old123", Kind::UnpackAndAFile, Outcome::LeftAlone},
      {".runtime-unpack-Uv90Wx", Kind::LinkedUnpacked, Outcome::LeftAlone},
      {".runtime-unpack-Ef34Gh", Kind::Link, Outcome::LeftAlone},
      {".runtime-unpack-Ij56Kl", Kind::File, Outcome::LeftAlone},
      {".runtime-unpack-my-backup", Kind::Unpack, Outcome::NotOfTheForm},
      {".runtime-unpack-Ab12C", Kind::Unpack, Outcome::NotOfTheForm},
      {".runtime-unpack-Ab12Cd7", Kind::Unpack, Outcome::NotOfTheForm},
      {".runtime-unpack-Ab_2Cd", Kind::Unpack, Outcome::NotOfTheForm},
      {".runtime-unpack-Ab12C\xe9", Kind::Unpack, Outcome::NotOfTheForm},
      {"notes.runtime-unpack-x", Kind::File, Outcome::NotOfTheForm},
  };
  const fs::path outside = temp.write("outside/keep.txt", "kept").parent_path();
  auto plant = [&](const fs::path& entry, Kind kind) {
    switch (kind) {
      case Kind::Unpack:
        temp.write(entry / "unpacked/jre1.8.0_202/release", "JAVA_VERSION=\"1.8.0\"\n");
        temp.write(entry / "replaced/jre1.8.0_202/lib/server/libjvm.so", "old");
        fs::create_directory_symlink(outside, entry / "unpacked/jre1.8.0_202/legal");
        fs::create_symlink(outside / "keep.txt", entry / "unpacked/keep.txt");
        break;
      case Kind::Empty: fs::create_directories(entry); break;
      case Kind::UnpackedOnly: fs::create_directories(entry / "unpacked"); break;
      case Kind::PlayersFiles: temp.write(entry / "old-jre/notes.txt", "mine"); break;
      case Kind::UnpackAndAFile:
        temp.write(entry / "unpacked/jre1.8.0_202/release", "JAVA_VERSION=\"1.8.0\"\n");
        temp.write(entry / "notes.txt", "mine");
        break;
      case Kind::LinkedUnpacked:
        fs::create_directories(entry);
        fs::create_directory_symlink(outside, entry / "unpacked");
        break;
      case Kind::Link: fs::create_directory_symlink(outside, entry); break;
      case Kind::File: temp.write(entry, "a file"); break;
    }
  };
  for (const fs::path& place : {runtime(), loader()}) {
    for (const auto& [name, kind, outcome] : cases) plant(place / name, kind);
  }
  const auto before = listing_of(loader());
  testing::LogCapture capture;

  remove_unpack_leftovers();

  std::vector<std::string> expected;
  for (const auto& path : before) {
    bool removed = std::ranges::any_of(cases, [&](const Case& left) {
      if (left.outcome != Outcome::Removed) return false;
      for (const fs::path& place : {runtime(), loader()}) {
        if (path == (place / left.name).string() || path.starts_with((place / left.name).string() + "/")) return true;
      }
      return false;
    });
    if (!removed) expected.push_back(path);
  }
  EXPECT_THAT(listing_of(loader()), ::testing::UnorderedElementsAreArray(expected));
  EXPECT_EQ(testing::read_file(runtime() / ".runtime-unpack-backup/old-jre/notes.txt"), "mine");
  EXPECT_THAT(listing_of(outside), ElementsAre((outside / "keep.txt").string()));
  EXPECT_EQ(testing::read_file(outside / "keep.txt"), "kept");
  for (const fs::path& place : {runtime(), loader()}) {
    for (const auto& [name, kind, outcome] : cases) {
      const std::string path = debug_path(place / name);
      const bool removed_line = capture.contains("Removed what an interrupted runtime unpack left: " + path);
      const bool left_line = capture.contains("Left alone, not left by a runtime unpack: " + path);
      EXPECT_EQ(removed_line, outcome == Outcome::Removed) << path;
      EXPECT_EQ(left_line, outcome == Outcome::LeftAlone) << path;
    }
  }
}

// Another launcher may be unpacking at the same time: its folder is in use, not left over,
// and the unpack of this one goes on beside it.
TEST_F(Download, TheFolderOfAnUnpackStillRunningIsLeftAlone) {
  server.reply("/jre.tar.gz", answer(testing::make_runtime_archive("jre1.8.0_202", "JAVA_VERSION=\"1.8.0\"\n")));
  temp.write("data/.Kestovane/loader/runtime/.runtime-unpack-Ab12Cd/unpacked/jre1.8.0_202/release",
             "JAVA_VERSION=\"1.8.0\"\n");
  int in_use = ::open((runtime() / ".runtime-unpack-Ab12Cd").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(in_use, 0);
  ASSERT_EQ(::flock(in_use, LOCK_EX | LOCK_NB), 0);

  testing::LogCapture capture;
  remove_unpack_leftovers();
  auto [result, printed] = download(server.url() + "/jre.tar.gz");
  ::close(in_use);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_TRUE(fs::exists(runtime() / ".runtime-unpack-Ab12Cd/unpacked/jre1.8.0_202/release"));
  EXPECT_TRUE(capture.contains("Left alone, a runtime unpack is working in it: " +
                               debug_path(runtime() / ".runtime-unpack-Ab12Cd")));
  EXPECT_THAT(names_in(runtime()), UnorderedElementsAre("jre1.8.0_202", ".runtime-unpack-Ab12Cd"));
}

// A folder of a work folder's name that the launcher cannot look into may hold anything: it
// stays whole, and the line says that it was not looked into, not that a removal failed.
TEST_F(Download, AWorkFolderNameThatCannotBeLookedIntoStaysWholeWithAWarning) {
  struct Case {
    std::string name;
    std::vector<std::string> inside;  // files, or folders where the name ends in a slash
    fs::perms mode;
  };
  const std::vector<Case> cases{
      {".runtime-unpack-backup", {"old-jre/notes.txt"}, fs::perms::none},
      {".runtime-unpack-Mn34Op", {}, fs::perms::none},
      // Its names can be read, but not what they are.
      {".runtime-unpack-Qr56St", {"unpacked/"}, fs::perms::owner_read},
  };
  for (const fs::path& place : {runtime(), loader()}) {
    for (const auto& [name, inside, mode] : cases) {
      fs::create_directories(place / name);
      for (const auto& entry : inside) {
        if (entry.ends_with('/')) fs::create_directories(place / name / entry);
        else temp.write(fs::relative(place / name / entry, temp.path()), "mine");
      }
    }
  }
  const auto before = listing_of(loader());
  testing::LogCapture capture;
  {
    for (const fs::path& place : {runtime(), loader()}) {
      for (const auto& [name, inside, mode] : cases) fs::permissions(place / name, mode);
    }
    FolderModesApply modes;
    remove_unpack_leftovers();
    for (const fs::path& place : {runtime(), loader()}) {
      for (const auto& [name, inside, mode] : cases) fs::permissions(place / name, fs::perms::owner_all);
    }
  }
  EXPECT_THAT(listing_of(loader()), ::testing::UnorderedElementsAreArray(before));
  for (const fs::path& place : {runtime(), loader()}) {
    for (const auto& [name, inside, mode] : cases) {
      const std::string path = debug_path(place / name);
      EXPECT_THAT(capture.records(),
                  ::testing::Contains("[WARN][kestovane::java_downloader] Could not look into a folder named like a "
                                      "runtime unpack's, left alone: " +
                                      path + " - Permission denied (os error 13)"))
          << path;
      auto naming = [&](const std::string& line) { return line.contains(path); };
      EXPECT_EQ(std::ranges::count_if(capture.records(), naming), 1) << path;
    }
  }
}

// Another launcher's cleaner holds the folder it looks into and the folder around it: what it
// clears there is left to it, and no line takes its lock for an unpack's.
TEST_F(Download, WhatAnotherLaunchersCleanerIsClearingIsLeftToIt) {
  temp.write("data/.Kestovane/loader/runtime/.runtime-unpack-Ab12Cd/unpacked/jre1.8.0_202/release",
             "JAVA_VERSION=\"1.8.0\"\n");
  temp.write("data/.Kestovane/loader/.runtime-unpack-Cd34Ef/unpacked/jre1.8.0_202/release",
             "JAVA_VERSION=\"1.8.0\"\n");
  testing::LogCapture capture;
  {
    HeldLock runtime_folder(runtime());
    HeldLock being_cleared(runtime() / ".runtime-unpack-Ab12Cd");
    remove_unpack_leftovers();
  }
  EXPECT_TRUE(fs::exists(runtime() / ".runtime-unpack-Ab12Cd/unpacked/jre1.8.0_202/release"));
  EXPECT_FALSE(fs::exists(loader() / ".runtime-unpack-Cd34Ef"));
  EXPECT_THAT(capture.messages("kestovane::java_downloader"),
              ElementsAre("Left alone, another launcher is clearing what interrupted runtime unpacks left in it: " +
                              debug_path(runtime()),
                          "Removed what an interrupted runtime unpack left: " +
                              debug_path(loader() / ".runtime-unpack-Cd34Ef")));
}

// The runtime folder never receives an entry of a work folder's name, which the search would
// pass over and the cleaner take for a leftover; the line names what was left out.
TEST_F(Download, AnArchiveEntryNamedLikeAWorkFolderIsLeftOutWithAWarning) {
  server.reply("/jre.tar.gz",
               answer(testing::make_archive({testing::folder("jre1.8.0_202"),
                                             testing::file("jre1.8.0_202/release", "JAVA_VERSION=\"1.8.0\"\n"),
                                             testing::file(".runtime-unpack-Ab12Cd/unpacked/notes.txt", "x"),
                                             testing::file(".runtime-unpack-backup", "left out as well"),
                                             testing::file(".runtime-unpack-notes.txt", "kept")})));
  testing::LogCapture capture;
  auto [result, printed] = download(server.url() + "/jre.tar.gz");
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_THAT(names_in(runtime()), UnorderedElementsAre("jre1.8.0_202", ".runtime-unpack-notes.txt"));
  const std::string line = "[WARN][kestovane::java_downloader] Left out of the runtime folder, an archive entry "
                           "named like a runtime unpack's work folder: ";
  EXPECT_THAT(capture.records(), UnorderedElementsAre(line + "\".runtime-unpack-Ab12Cd\"",
                                                      line + "\".runtime-unpack-backup\""));
}

// A second launcher's cleaner may take this unpack's new work folder for an empty leftover in
// the moment before it is locked, and remove it, or hold it while it does. The unpack makes
// another and goes on; only a folder lost at every try fails it.
TEST_F(Download, AWorkFolderThatAnotherLaunchersCleanerTakesBeforeItsLockIsMadeAgain) {
  const std::string archive = testing::make_runtime_archive("jre1.8.0_202", "JAVA_VERSION=\"1.8.0\"\n");
  server.reply("/jre.tar.gz", answer(archive));
  fs::create_directories(runtime());
  enum class Cleaner { Removes, Holds };
  struct Case {
    Cleaner cleaner;
    bool every_try;
  };
  for (const auto& [cleaner, every_try] :
       {Case{Cleaner::Removes, false}, Case{Cleaner::Holds, false}, Case{Cleaner::Removes, true}}) {
    SCOPED_TRACE(::testing::Message() << (cleaner == Cleaner::Removes ? "removes" : "holds")
                                      << (every_try ? ", every try" : ", once"));
    std::vector<fs::path> taken;
    std::vector<std::unique_ptr<HeldLock>> held;
    platform::set_before_work_folder_lock([&](const fs::path& folder) {
      if (!every_try && !taken.empty()) return;
      taken.push_back(folder);
      if (cleaner == Cleaner::Removes) remove_unpack_leftovers();
      else held.push_back(std::make_unique<HeldLock>(folder));
    });
    auto [result, printed] = download(server.url() + "/jre.tar.gz");
    platform::set_before_work_folder_lock({});
    held.clear();
    for (const auto& folder : taken) fs::remove_all(folder);

    if (every_try) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().kind(), LoaderErrorKind::RuntimeExtractError);
      EXPECT_GT(taken.size(), 1u);
      continue;
    }
    ASSERT_TRUE(result) << result.error().message();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_THAT(testing::differences_from_archive(runtime(), testing::read_archive(archive)), IsEmpty());
    EXPECT_THAT(names_in(runtime()), ElementsAre("jre1.8.0_202"));
    fs::remove_all(runtime() / "jre1.8.0_202");
  }
}

// Each top-level entry of the archive replaces the one of its name whole; other runtimes in
// the folder stay as they are.
TEST_F(Download, TheSameArchiveUnpackedTwiceLeavesOneCopyOfEachFile) {
  const std::string archive = testing::make_archive(
      {testing::folder("jre1.8.0_202"), testing::file("jre1.8.0_202/release", "JAVA_VERSION=\"1.8.0\"\n"),
       testing::file("jre1.8.0_202/lib/server/libjvm.so", "library"),
       testing::symlink("jre1.8.0_202/bin/libjvm.so", "../lib/server/libjvm.so"),
       testing::hard_link("jre1.8.0_202/lib/server/libjvm-copy.so", "jre1.8.0_202/lib/server/libjvm.so"),
       testing::file("LICENSE", "top-level file")});
  server.reply("/jre.tar.gz", answer(archive));
  const auto entries = testing::read_archive(archive);
  for (int start = 1; start <= 2; ++start) {
    auto [result, printed] = download(server.url() + "/jre.tar.gz");
    ASSERT_TRUE(result) << start << ": " << result.error().message();
    EXPECT_THAT(testing::differences_from_archive(runtime(), entries), IsEmpty()) << start;
  }

  temp.write("data/.Kestovane/loader/runtime/jre1.8.0_202/lib/server/left-from-an-older-runtime.so", "old");
  temp.write("data/.Kestovane/loader/runtime/jdk-installed/release", "JAVA_VERSION=\"1.8.0\"\n");
  auto [result, printed] = download(server.url() + "/jre.tar.gz");
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(testing::read_file(runtime() / "jdk-installed/release"), "JAVA_VERSION=\"1.8.0\"\n");
  fs::remove_all(runtime() / "jdk-installed");
  EXPECT_THAT(testing::differences_from_archive(runtime(), entries), IsEmpty());
  EXPECT_THAT(names_in(loader()), ElementsAre("runtime"));
}

// A runtime folder that the player moved to another disk, a link left in its place: the
// runtime reaches the link's target whole. The unpack works inside the runtime folder, so
// nothing is made or removed beside the target, where the player's own folders are.
TEST_F(Download, ARuntimeFolderLinkedToAnotherFileSystemReceivesTheRuntimeInTheTarget) {
  const std::string archive = testing::make_runtime_archive("jre1.8.0_202", "JAVA_VERSION=\"1.8.0\"\n");
  server.reply("/jre.tar.gz", answer(archive));
  fs::create_directories(loader());
  for (bool relative : {false, true}) {
    SCOPED_TRACE(relative ? "relative link" : "absolute link");
    const testing::TempDir other_disk("/dev/shm");
    const fs::path target = other_disk.path() / "runtime";
    fs::create_directory(target);
    fs::create_directory_symlink(relative ? fs::relative(target, loader()) : target, runtime());
    other_disk.write(".runtime-unpack-Ab12Cd/unpacked/jre1.8.0_202/release", "JAVA_VERSION=\"1.8.0\"\n");
    const auto beside_before = listing_of(other_disk.path());

    remove_unpack_leftovers();
    auto [result, printed] = download(server.url() + "/jre.tar.gz");
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(*result, runtime());
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(runtime())));
    EXPECT_THAT(testing::differences_from_archive(target, testing::read_archive(archive)), IsEmpty());
    fs::remove_all(target / "jre1.8.0_202");
    EXPECT_THAT(listing_of(other_disk.path()), ::testing::UnorderedElementsAreArray(beside_before));
    EXPECT_THAT(names_in(loader()), ElementsAre("runtime"));
    fs::remove(runtime());
  }
}

TEST_F(Download, AnErrorPageOrAnEmptyBodyFailsAtTheUnpack) {
  Reply chunked_empty = answer("");
  chunked_empty.announce_length = false;
  server.reply("/empty", chunked_empty);
  auto [empty, empty_printed] = download(server.url() + "/empty");
  EXPECT_THAT(shell.progress(), ElementsAre("Extracting runtime...|0", "Runtime error: Could not extract...|0"));
  EXPECT_EQ(empty_printed, "Downloading java archive, size: 61440000\n");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().debug(), R"(RuntimeExtractError("Error extracting runtime", Custom { error: "invalid gzip header" }))");

  auto [missing, missing_printed] = download(server.url() + "/not-there");  // the fake answers 404
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), LoaderErrorKind::RuntimeExtractError);
  EXPECT_EQ(missing.error().source(), "Error extracting runtime");
}

TEST_F(Download, TransportFailuresAreDownloadErrorsWithTheUrl) {
  Reply broken = answer(std::string(10000, 'x'));
  broken.break_after = 4000;
  server.reply("/broken", broken);
  for (std::string url : {std::string("not a url"), server.url() + "/broken"}) {
    testing::RecordingShell case_shell;
    auto result = download_runtime(case_shell, url);
    ASSERT_FALSE(result) << url;
    EXPECT_EQ(result.error().kind(), LoaderErrorKind::RuntimeDownloadError) << url;
    EXPECT_EQ(result.error().source(), url);
    for (const auto& status : case_shell.progress()) EXPECT_THAT(status, ::testing::StartsWith("Downloading runtime..."));
  }
  EXPECT_THAT(listing_of(runtime()), IsEmpty());
}

TEST_F(Download, HostileServersAreDownloadErrorsWithNothingUnpacked) {
  testing::ScopedLimits limits;
  for (const auto& [name, reply] : testing::hostile_replies()) {
    SCOPED_TRACE(name);
    server.reply("/jre.tar.gz", reply);
    auto start = std::chrono::steady_clock::now();
    auto [result, printed] = download(server.url() + "/jre.tar.gz");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), LoaderErrorKind::RuntimeDownloadError);
    EXPECT_EQ(result.error().source(), server.url() + "/jre.tar.gz");
    EXPECT_EQ(std::get<HttpError>(result.error().cause()).kind, HttpError::Kind::Body);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }
  for (const auto& status : shell.progress()) EXPECT_THAT(status, ::testing::StartsWith("Downloading runtime..."));
  EXPECT_THAT(listing_of(runtime()), IsEmpty());
}

TEST_F(Download, AFileWhereTheFolderBelongsIsADirectoryCreationError) {
  temp.write("data/.Kestovane/loader/runtime", "in the way");
  auto [result, printed] = download(server.url() + "/jre.tar.gz");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), LoaderErrorKind::DirectoryCreationError);
  EXPECT_EQ(result.error().source(), runtime().string());
  EXPECT_THAT(shell.progress(), ElementsAre("Runtime error: Could not create directory...|0"));
  EXPECT_EQ(server.requests().size(), 0u);
  EXPECT_EQ(printed, "");
}

}  // namespace
}  // namespace kestovane
