/*
 * Tests how a Java runtime is found. java_candidates gathers folders from the game runtime folder,
 * JAVA_HOME, PATH and a walk of the Java folder. find_java_runtime tests candidates in order and
 * returns the first Java 8 that matches the host's x64 architecture. find_jvm_library looks for
 * libjvm.so below a runtime in a fixed order of folders. Tests build folders through the
 * LocatorTest fixture and set variables with ScopedEnv. Each checks both the result and the exact
 * log lines the locator writes.
 */
#include "java_locator/java_locator.hpp"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include <gmock/gmock.h>

#include "locator_fixture.hpp"
#include "support/log_capture.hpp"

namespace kestovane {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Paths = std::vector<std::filesystem::path>;
using testing::ScopedEnv;

// Root reads every folder whatever its mode; without these two capabilities it cannot.
// They are only taken out of the effective set, so they come back at the end.
class WithoutFileAccessOverride {
 public:
  WithoutFileAccessOverride() {
    if (syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    // Both capability numbers are below 32, so they sit in the first data word; the permitted set
    // keeps them, which lets the destructor turn them back on.
    reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    syscall(SYS_capset, &header_, reduced);
  }
  ~WithoutFileAccessOverride() { syscall(SYS_capset, &header_, saved_); }

 private:
  // Version 3 of the header is paired with two data words, hence the two-element arrays.
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2] = {};
};

std::size_t position(const Paths& list, const std::filesystem::path& path) {
  // Gives list.size() when the path is absent, as find returns the end iterator.
  return static_cast<std::size_t>(std::find(list.begin(), list.end(), path) - list.begin());
}

class Candidates : public testing::LocatorTest {};

TEST_F(Candidates, ComeFromTheFourSourcesInOrder) {
  auto downloaded = make_java(runtime_folder() / "jre1.8.0-standin", java8());
  auto jdk = make_java(java_folder() / "jdk1.8.0_202", java8());
  auto jdk_jre = make_java(jdk / "jre", java8());
  auto jre = make_java(java_folder() / "jre1.8.0_202", java8());
  // The upper-case JDK-8, the jre-link link and the jre-notes.txt file are all passed over by the
  // walk.
  make_java(java_folder() / "JDK-8", java8());
  std::filesystem::create_directory_symlink(jre, java_folder() / "jre-link");
  temp.write("jvm/jre-notes.txt", "a file, not a folder");
  ScopedEnv java_home("JAVA_HOME", jre.string());
  // Both jdk1.8.0_202 entries give one parent; /usr/bin and /opt/JDK8/bin hold no lower-case jdk
  // or jre; the /opt folders need not exist to be listed.
  ScopedEnv path("PATH", "/opt/jdk1.8.0_202/bin:/usr/bin:/opt/jdk1.8.0_202/bin/:/opt/jre8/bin:/opt/JDK8/bin");
  testing::LogCapture capture;

  Paths candidates = java_candidates();

  // The runtime folder, JAVA_HOME, PATH; then the Java folder in the order the file system
  // lists it, each folder before its contents.
  ASSERT_EQ(candidates.size(), 7u);
  // Seven is one from the runtime folder, one from JAVA_HOME, two PATH parents and three folders
  // from the walk.
  EXPECT_EQ(Paths(candidates.begin(), candidates.begin() + 4),
            (Paths{downloaded, jre, "/opt/jdk1.8.0_202", "/opt/jre8"}));
  Paths walked(candidates.begin() + 4, candidates.end());
  EXPECT_EQ(std::set<std::filesystem::path>(walked.begin(), walked.end()),
            (std::set<std::filesystem::path>{jdk, jdk_jre, jre}));
  EXPECT_LT(position(walked, jdk), position(walked, jdk_jre));
  // The folder JAVA_HOME names is found again by the walk: duplicates stay.
  EXPECT_EQ(std::count(candidates.begin(), candidates.end(), jre), 2);

  // PATH adds its candidates without a log line, and the walk logs nothing for what it collects.
  EXPECT_THAT(capture.messages("kestovane::java_locator"),
              ElementsAre("Found game JRE runtime folder at " + runtime_folder().string(),
                          "Found JAVA_HOME at " + jre.string(), "Checking at PROGRAMFILES: " + java_folder().string()));
}

TEST_F(Candidates, NoSourceGivesNothingAndAMissingJavaFolderIsOneDebugLine) {
  testing::LogCapture capture;
  Paths candidates = java_candidates();
  EXPECT_THAT(candidates, IsEmpty());
  // A missing Java folder is not an error for the caller: one debug line carries the OS error text
  // and the walk yields nothing.
  EXPECT_THAT(capture.messages("kestovane::java_locator"),
              ElementsAre("Checking at PROGRAMFILES: " + java_folder().string(),
                          "Error accessing directory: IO error for operation on " + java_folder().string() +
                              ": No such file or directory (os error 2)"));

  capture.clear();
  EXPECT_EQ(find_java_runtime(candidates), std::nullopt);
  // records() is not filtered by logger, so testing an empty list logs nothing at all.
  EXPECT_THAT(capture.records(), IsEmpty());
}

TEST_F(Candidates, AnUnreadableFolderIsLoggedAndTheWalkGoesOn) {
  // a-locked has no jdk or jre in its name, so it is never a candidate; jdk-hidden below it can
  // only be found by reading it.
  auto locked = make_java(java_folder() / "a-locked", std::nullopt);
  make_java(locked / "jdk-hidden", java8());
  auto jre = make_java(java_folder() / "z-jre8", java8());
  std::filesystem::permissions(locked, std::filesystem::perms::none);
  {
    WithoutFileAccessOverride unprivileged;
    testing::LogCapture capture;
    // The denied folder costs one error line, yet the walk still reaches z-jre8.
    EXPECT_EQ(find_java_dirs(java_folder()), Paths{jre});
    EXPECT_THAT(capture.messages("kestovane::java_locator"),
                ElementsAre("Error accessing directory: IO error for operation on " + locked.string() +
                            ": Permission denied (os error 13)"));
  }
  std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
}

TEST_F(Candidates, TheRootIsTestedLikeAnyEntryAndLinksBelowItAreNotEntered) {
  auto root = make_java(temp.path() / "jdk-root", std::nullopt);
  auto elsewhere = make_java(temp.path() / "elsewhere", std::nullopt);
  make_java(elsewhere / "jre-behind-link", java8());
  std::filesystem::create_directory_symlink(elsewhere, root / "linked");
  // The starting folder is tested like any entry and kept; the link "linked" below it is not
  // entered, so jre-behind-link stays hidden.
  EXPECT_EQ(find_java_dirs(root), Paths{root});
  // Started at the link itself the walk goes through it; "linked" lacks jdk or jre, so only the
  // folder behind it is collected.
  EXPECT_EQ(find_java_dirs(root / "linked"), (Paths{root / "linked" / "jre-behind-link"}));
}

// An unpack works in a folder at the top of the runtime folder; what lies there may be cut
// short (no VM library yet) or still being written, by this launcher or a second one. The
// system's Java folder is no unpack's, and a folder of that name there is walked as any.
TEST_F(Candidates, TheRuntimeFoldersUnpackWorkFoldersAreNeitherCollectedNorEntered) {
  auto installed = make_java(runtime_folder() / "jre1.8.0_202", java8());
  temp.write(std::filesystem::relative(installed / "lib/server/libjvm.so", temp.path()), "");
  // Both work folders below the runtime folder hold names with jre, yet neither they nor anything
  // in them is collected.
  auto cut_short = make_java(runtime_folder() / ".runtime-unpack-Ab12Cd/unpacked/jre1.8.0_202", java8());
  make_java(runtime_folder() / ".runtime-unpack-jre123/jre8", java8());
  // The same work-folder name inside the Java folder is walked like any other, so this copy is
  // collected.
  auto elsewhere = make_java(java_folder() / ".runtime-unpack-Ab12Cd/jre1.8.0_202", java8());

  Paths candidates = java_candidates();

  EXPECT_EQ(candidates, (Paths{installed, elsewhere}));
  std::filesystem::remove_all(installed);
  // With the installed copy gone the search falls through to the Java folder copy, never to the
  // cut-short one, whose files stay in place.
  EXPECT_EQ(find_java_runtime(java_candidates()), elsewhere);
  EXPECT_TRUE(std::filesystem::exists(cut_short / "release"));
}

TEST_F(Candidates, PathEntriesGiveTheirParentsOnce) {
  struct Case {
    std::optional<std::string> path;
    Paths folders;
  };
  // Each entry holding a lower-case jdk or jre gives the folder above it, and duplicates are
  // dropped by the folder they name, keeping the first spelling. For "/jdk:/:./jre/bin", /jdk
  // gives "/", "/" names neither, and ./jre/bin gives ./jre.
  const std::vector<Case> cases{
      {"/J/jdk1.8.0_202/bin:/J/jdk1.8.0_202/bin/", {"/J/jdk1.8.0_202"}},
      {"/J/jdk1.8.0_202/bin:/usr/bin:/J//jdk1.8.0_202/./bin", {"/J/jdk1.8.0_202"}},
      {"/opt//jdk8/bin/:/opt/jdk8/bin", {"/opt//jdk8"}},  // the candidate stands as PATH wrote it
      {"/Tools/Java/bin:/J/JDK8/bin", {}},                 // no "jdk" or "jre", letter case counts
      {"::/opt/jre/bin:", {"/opt/jre"}},                    // empty entries are passed over
      {"/opt/jre1.8.0/bin/java-wrapper", {"/opt/jre1.8.0/bin"}},  // the whole entry is tested
      {"/jdk:/:./jre/bin", {"/", "./jre"}},
      // A lone name's parent is the empty path, the current folder, as "./jre" gives ".".
      {"jre", {""}},
      {"jre/:jre:./jre:jdk/.", {""}},
      {"lib:jre:./jdk/bin", {"", "./jdk"}},
      {"/x/jre\"quoted\"/bin", {"/x/jre\"quoted\""}},
      {std::nullopt, {}},
  };
  for (const auto& [path, folders] : cases) {
    ScopedEnv variable("PATH", path);
    EXPECT_EQ(java_dirs_from_path(), folders) << path.value_or("(unset)");
  }
}

class Acceptance : public testing::LocatorTest {};

// Each candidate before valid is refused for a different reason, and never_tested never shows in
// the log, so the search stops at the first match.
TEST_F(Acceptance, TestsCandidatesInOrderAndStopsAtTheFirstJava8ForX64) {
  auto no_release = make_java(temp.path() / "jdk-11", std::nullopt);
  auto java11 = make_java(temp.path() / "a", "JAVA_VERSION=\"11.0.2\"\nOS_NAME=\"Linux\"\nOS_ARCH=\"amd64\"\n");
  auto x86 = make_java(temp.path() / "b", java8("i586"));
  // A name like jre1.8.0_202 lets a version be inferred when release is missing, unlike jdk-11,
  // yet the log shows it still fails the Java 8 check.
  auto inferred = make_java(temp.path() / "jre1.8.0_202", std::nullopt);
  auto valid = make_java(temp.path() / "c", java8());
  auto never_tested = make_java(temp.path() / "d", java8());
  testing::LogCapture capture;

  auto found = find_java_runtime({no_release, java11, x86, inferred, valid, never_tested});

  EXPECT_EQ(found, valid);
  auto at = [](const std::filesystem::path& path) { return path.string(); };
  auto release_of = [](const std::filesystem::path& path) { return (path / "release").string(); };
  // x86 passes the version check and fails only on architecture; these lines fix the host as x64.
  EXPECT_THAT(
      capture.records(),
      ElementsAre(
          "[DEBUG][kestovane::java_locator] Checking Java directory at " + at(no_release),
          "[ERROR][kestovane::java_locator] Error: Could not open release file at " + release_of(no_release) +
              ", error: No such file or directory (os error 2) - inferring Java Version...",
          "[DEBUG][kestovane::java_locator] No Java version found at " + at(no_release),
          "[DEBUG][kestovane::java_locator] Checking Java directory at " + at(java11),
          "[DEBUG][kestovane::java_locator] Checking Java version at " + at(java11),
          "[DEBUG][kestovane::java_locator] Java 8 not found at " + at(java11),
          "[DEBUG][kestovane::java_locator] Checking Java directory at " + at(x86),
          "[DEBUG][kestovane::java_locator] Checking Java version at " + at(x86),
          "[DEBUG][kestovane::java_locator] Found Valid Java Version:" + at(x86) +
              " - v: JavaRelease { version: \"1.8.0_202\", operating_system: \"Linux\", architecture: X86 }",
          "[DEBUG][kestovane::java_locator] Invalid Java Architecture: " + at(x86) + " > x86 for sys-arch: x64",
          "[DEBUG][kestovane::java_locator] Checking Java directory at " + at(inferred),
          "[ERROR][kestovane::java_locator] Error: Could not open release file at " + release_of(inferred) +
              ", error: No such file or directory (os error 2) - inferring Java Version...",
          "[DEBUG][kestovane::java_locator] Checking Java version at " + at(inferred),
          "[DEBUG][kestovane::java_locator] Java 8 not found at " + at(inferred),
          "[DEBUG][kestovane::java_locator] Checking Java directory at " + at(valid),
          "[DEBUG][kestovane::java_locator] Checking Java version at " + at(valid),
          "[DEBUG][kestovane::java_locator] Found Valid Java Version:" + at(valid) +
              " - v: JavaRelease { version: \"1.8.0_202\", operating_system: \"Linux\", architecture: X64 }"));
}

TEST_F(Acceptance, TheRuntimeFolderWinsOverJavaHome) {
  auto downloaded = make_java(runtime_folder() / "jre1.8.0-standin", java8());
  auto java_home = make_java(temp.path() / "java-home", java8());
  ScopedEnv variable("JAVA_HOME", java_home.string());
  testing::LogCapture capture;
  // The runtime folder's candidate comes first and is accepted, so the JAVA_HOME folder is never
  // checked.
  EXPECT_EQ(find_java_runtime(java_candidates()), downloaded);
  EXPECT_FALSE(capture.contains("Checking Java directory at " + java_home.string()));
}

TEST_F(Acceptance, TheResultIsTheCandidateAsItStood) {
  make_java(temp.path() / "jre8", java8());
  std::filesystem::path spelled = temp.path().string() + "//jre8/./";
  // Path equality compares element by element and treats "//" as "/", so native strings are
  // compared to prove the exact spelling comes back.
  EXPECT_EQ(find_java_runtime({spelled})->native(), spelled.native());
}

TEST_F(Acceptance, ALoneNameOnPathFindsTheRuntimeInTheCurrentFolder) {
  // The runtime is made in temp itself and the current folder is moved there, so the empty
  // candidate from PATH "jre" names it.
  make_java(temp.path(), java8());
  temp.write("lib/server/libjvm.so", "");
  ScopedEnv path("PATH", "jre");
  std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(temp.path());
  auto found = find_java_runtime(java_dirs_from_path());
  // value_or("-") hands a folder that is not there when nothing is found, instead of the empty
  // path, which would mean the current folder.
  auto library = find_jvm_library(found.value_or("-"));
  // The current folder is process-wide, so it is restored before any check can stop the test.
  std::filesystem::current_path(previous);

  EXPECT_EQ(found, std::filesystem::path(""));
  EXPECT_EQ(library, std::filesystem::path("lib/server/libjvm.so"));
}

class JvmLibrary : public testing::LocatorTest {
 protected:
  std::filesystem::path java_home() const { return temp.path() / "jre"; }
};

TEST_F(JvmLibrary, IsLookedForInTheEightFoldersInOrder) {
  const std::vector<std::string> folders{"bin/server", "bin/client", "jre/bin/server", "jre/bin/client",
                                         "lib/amd64/server", "Contents/Home/lib/server", "jre/lib/amd64/server",
                                         "lib/server"};
  for (std::size_t found_at = 0; found_at < folders.size(); ++found_at) {
    testing::TempDir home;
    home.write(folders[found_at] + "/libjvm.so", "");
    // A copy in lib/server, the last place, is added in every round but the last, so the result
    // shows an earlier place wins over it.
    if (found_at + 1 < folders.size()) home.write(folders.back() + "/libjvm.so", "");  // a later place loses
    testing::LogCapture capture;

    EXPECT_EQ(find_jvm_library(home.path()), home.path() / folders[found_at] / "libjvm.so");

    std::vector<std::string> expected;
    for (std::size_t i = 0; i < found_at; ++i) {
      expected.push_back("Checking for JVM library at " + (home.path() / folders[i]).string());
      expected.push_back("JVM library not found at " + (home.path() / folders[i] / "libjvm.so").string());
    }
    expected.push_back("Checking for JVM library at " + (home.path() / folders[found_at]).string());
    expected.push_back("Found JVM library at " + (home.path() / folders[found_at] / "libjvm.so").string());
    // For found_at 2, jre/bin/server, the log holds a checking and a not-found line for bin/server
    // and for bin/client, then checking and found lines for jre/bin/server, six in all.
    EXPECT_EQ(capture.messages("kestovane::java_locator"), expected) << folders[found_at];
  }
}

TEST_F(JvmLibrary, AFolderOfThatNameCountsAndNoneAnywhereGivesNothing) {
  // A folder named libjvm.so counts, so the lookup tests only that the name exists.
  std::filesystem::create_directories(java_home() / "bin/server/libjvm.so");
  EXPECT_EQ(find_jvm_library(java_home()), java_home() / "bin/server/libjvm.so");
  // temp/empty was never created; a missing home gives nullopt rather than an error.
  EXPECT_EQ(find_jvm_library(temp.path() / "empty"), std::nullopt);
}

}  // namespace
}  // namespace kestovane
