/*
 * Drives prepare_runtime end to end on an isolated machine whose content server replies with
 * generated archives. It checks the statuses reported to the shell, the records logged, and the
 * runtime or error returned. Each Road names a setup, the ordered runtime entries of the
 * configuration, and the expected statuses, error kind and game_runtime records; one parameterised
 * test runs them all. Three further tests look at the search itself: how often a present runtime
 * is checked, which leftover unpack folders are cleared, and that a folder locked by another
 * launcher is neither cleared nor taken.
 */
#include "game_runtime/prepare_runtime.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <functional>

#include <gmock/gmock.h>

#include "http_client/http_client.hpp"
#include "machine.hpp"
#include "platform/descriptor.hpp"
#include "support/test_archive.hpp"

namespace kestovane {
namespace {

using testing::Machine;
namespace fs = std::filesystem;

// Release files in the form the search reads; the roads expect the 11 one to fail the version test
// and only the 1.8 one to pass.
const std::string java8 = "JAVA_VERSION=\"1.8.0_202\"\nOS_NAME=\"Linux\"\nOS_ARCH=\"amd64\"\n";
const std::string java11 = "JAVA_VERSION=\"11.0.2\"\nOS_NAME=\"Linux\"\nOS_ARCH=\"amd64\"\n";

// Paths are made relative to the temp root because write takes them that way, so java_folder must
// lie under it. Without the library the home passes the version test but has no VM library, as the
// NoJvmLibrary road needs.
void install_java(const Machine& machine, const std::string& name, const std::string& release, bool with_library) {
  machine.temp.write(fs::relative(machine.java_folder() / name / "release", machine.temp.path()), release);
  if (with_library) machine.temp.write(fs::relative(machine.java_folder() / name / "lib/server/libjvm.so", machine.temp.path()), "");
}

// The statuses in order, "Downloading runtime..." reports of one download run as one line:
// how many chunks an archive comes in is up to the transport.
std::vector<std::string> statuses(const testing::RecordingShell& shell) {
  std::vector<std::string> out;
  for (const auto& status : shell.progress()) {
    // For example "Downloading runtime...|10", "Downloading runtime...|70", "Extracting
    // runtime...|0" becomes "Downloading runtime...", "Extracting runtime...|0".
    std::string line = status.starts_with("Downloading runtime...|") ? "Downloading runtime..." : status;
    // Only repeats of the bare download label merge; two equal error statuses in a row both stay,
    // as the road with a blocked runtime folder expects.
    if (out.empty() || out.back() != line || line != "Downloading runtime...") out.push_back(line);
  }
  return out;
}

struct Road {
  std::string name;
  std::function<void(Machine&)> setup;
  std::vector<std::pair<std::string, std::string>> runtime;  // operating system, path on the server
  std::vector<std::string> statuses;
  // Empty means the road must succeed; when set, the returned error must be of this kind.
  std::optional<LoaderErrorKind> error;
  std::vector<std::string> records;  // of kestovane::game_runtime, "{runtime}" for the runtime folder
};

void PrintTo(const Road& road, std::ostream* out) { *out << road.name; }

class PrepareRuntime : public ::testing::TestWithParam<Road> {};

TEST_P(PrepareRuntime, TakesItsRoad) {
  const Road& road = GetParam();
  Machine machine;
  // Every road sees the same replies; "/never" and "/not-there" get none, and "/never" must stay
  // unrequested on success.
  machine.server.reply("/jre8.tar.gz", testing::answer(testing::make_runtime_archive("jre1.8.0_202", java8)));
  machine.server.reply("/jre11.tar.gz", testing::answer(testing::make_runtime_archive("jre-11", java11)));
  // A release file that declares 1 TiB: the archive stays a few hundred bytes.
  machine.server.reply("/sparse.tar.gz", testing::answer(testing::make_archive(
                                             {testing::folder("jre1.8.0_202"),
                                              testing::sparse_file("jre1.8.0_202/release", std::uint64_t{1} << 40),
                                              testing::file("jre1.8.0_202/lib/server/libjvm.so", "")})));
  // Ten thousand bytes cut off after 4000: the roads expect this reply to fail as a download, not
  // as an extraction.
  testing::Reply broken = testing::answer(std::string(10000, 'x'));
  broken.break_after = 4000;
  machine.server.reply("/broken", broken);
  if (road.setup) road.setup(machine);
  LoaderConfiguration config;
  // Entries keep their order, with the server's address put before each path.
  for (const auto& [operating_system, path] : road.runtime) config.runtime.push_back({operating_system, machine.server.url() + path});

  ::testing::internal::CaptureStdout();
  auto prepared = prepare_runtime(machine.shell, config);
  ::testing::internal::GetCapturedStdout();

  EXPECT_EQ(statuses(machine.shell), road.statuses);
  std::vector<std::string> records;
  // Only the first occurrence of the runtime folder is replaced with "{runtime}", which keeps
  // expectations free of the temporary path.
  for (auto record : machine.capture.messages("kestovane::game_runtime")) {
    auto at = record.find(machine.runtime_folder().string());
    if (at != std::string::npos) record.replace(at, machine.runtime_folder().string().size(), "{runtime}");
    records.push_back(record);
  }
  EXPECT_EQ(records, road.records);
  if (road.error) {
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error().kind(), *road.error) << prepared.error().debug();
    return;
  }
  ASSERT_TRUE(prepared) << prepared.error().debug();
  // A success must point at lib/server/libjvm.so under its home, existing on disk, and must never
  // have fetched "/never".
  EXPECT_EQ(prepared->jvm_library, prepared->java_home / "lib/server/libjvm.so");
  EXPECT_TRUE(fs::exists(prepared->jvm_library));
  EXPECT_EQ(machine.server.hits("/never"), 0u);
}

const std::string downloading = "No Java Runtime found, downloading...";
const std::string downloaded = "Downloaded runtime at: \"{runtime}\"";
const std::string locating = "Locating runtime...";
auto with_java8 = [](Machine& machine) { install_java(machine, "jre1.8.0_202", java8, true); };

// How to read the roads. A failed first entry leaves no error status, and its download reports
// merge with the next one's. A path with no reply fails at extraction. System names must match
// "linux" exactly, so case or spaces rule an entry out. A file blocking the runtime folder fails
// every entry and ends before any search. A home without its VM library fails without any
// download.
INSTANTIATE_TEST_SUITE_P(
    Roads, PrepareRuntime,
    ::testing::Values(
        Road{"RuntimePresent", with_java8, {{"linux", "/never"}}, {"Locating runtime...|100"}, {}, {locating}},
        Road{"FirstEntryDownloads",
             {},
             {{"linux", "/jre8.tar.gz"}, {"linux", "/never"}},
             {"Downloading runtime...", "Extracting runtime...|0", "Locating runtime...|100"},
             {},
             {downloading, downloaded, locating}},
        Road{"FirstFailsSecondDownloads",
             {},
             {{"linux", "/broken"}, {"linux", "/jre8.tar.gz"}},
             {"Downloading runtime...", "Extracting runtime...|0", "Locating runtime...|100"},
             {},
             {downloading, downloaded, locating}},
        Road{"DownloadFails",
             {},
             {{"linux", "/broken"}},
             {"Downloading runtime...", "Runtime error: Could not download...|0"},
             LoaderErrorKind::RuntimeDownloadError,
             {downloading}},
        Road{"ArchiveDoesNotUnpack",
             {},
             {{"linux", "/not-there"}},
             {"Downloading runtime...", "Extracting runtime...|0", "Runtime error: Could not extract...|0",
              "Runtime error: Could not download...|0"},
             LoaderErrorKind::RuntimeExtractError,
             {downloading}},
        Road{"NoEntryForThisSystem",
             {},
             {{"Linux", "/never"}, {" linux", "/never"}, {"linux ", "/never"}, {"windows", "/never"}},
             {"Runtime error: Could not download...|0", "Locating runtime...|100", "Runtime error: Could not find...|0"},
             LoaderErrorKind::RuntimeNotFoundError,
             {downloading, locating,
              "Could not find a valid Java Runtime... Found path: false, Proper version: false, Downloaded: false"}},
        Road{"OnlyAnOldJavaAndNoEntry",
             [](Machine& machine) { install_java(machine, "jdk-11", java11, true); },
             {},
             {"Runtime error: Could not download...|0", "Locating runtime...|100", "Runtime error: Could not find...|0"},
             LoaderErrorKind::RuntimeNotFoundError,
             {downloading, locating,
              "Could not find a valid Java Runtime... Found path: true, Proper version: false, Downloaded: false"}},
        Road{"DownloadHoldsNoJava8",
             {},
             {{"linux", "/jre11.tar.gz"}},
             {"Downloading runtime...", "Extracting runtime...|0", "Locating runtime...|100",
              "Runtime error: Could not find...|0"},
             LoaderErrorKind::RuntimeNotFoundError,
             {downloading, downloaded, locating,
              "Could not find a valid Java Runtime... Found path: false, Proper version: false, Downloaded: true"}},
        Road{"ReleaseFileTooLargeToRead",
             {},
             {{"linux", "/sparse.tar.gz"}},
             {"Downloading runtime...", "Extracting runtime...|0", "Locating runtime...|100",
              "Runtime error: Could not find...|0"},
             LoaderErrorKind::RuntimeNotFoundError,
             {downloading, downloaded, locating,
              "Could not find a valid Java Runtime... Found path: false, Proper version: false, Downloaded: true"}},
        Road{"RuntimeFolderCannotBeMade",
             [](Machine& machine) {
               // A plain file where the runtime folder belongs makes its creation fail.
               machine.temp.write(fs::relative(machine.runtime_folder(), machine.temp.path()), "in the way");
             },
             {{"linux", "/jre8.tar.gz"}, {"linux", "/jre8.tar.gz"}},
             {"Runtime error: Could not create directory...|0", "Runtime error: Could not create directory...|0",
              "Runtime error: Could not download...|0"},
             LoaderErrorKind::DirectoryCreationError,
             {downloading}},
        Road{"NoJvmLibrary",
             [](Machine& machine) { install_java(machine, "jre1.8.0_202", java8, false); },
             {},
             {"Locating runtime...|100", "Runtime error: Could not find library...|0"},
             LoaderErrorKind::RuntimeLibraryNotFoundError,
             {locating, "Could not find a valid Java Runtime Library"}}),
    [](const auto& info) { return info.param.name; });

// A default configuration has no runtime entries, so only the installed home can be found. The
// java_locator records show that home checked twice, while the candidate folder under PROGRAMFILES
// is listed once.
TEST(PrepareRuntimeSearch, APresentRuntimeIsSearchedTwiceOnOneCandidateList) {
  Machine machine;
  install_java(machine, "jre1.8.0_202", java8, true);
  auto prepared = prepare_runtime(machine.shell, LoaderConfiguration{});
  ASSERT_TRUE(prepared);
  EXPECT_EQ(prepared->java_home, machine.java_folder() / "jre1.8.0_202");
  auto messages = machine.capture.messages("kestovane::java_locator");
  auto count = [&](const std::string& message) { return std::count(messages.begin(), messages.end(), message); };
  EXPECT_EQ(count("Checking Java directory at " + prepared->java_home.string()), 2);
  EXPECT_EQ(count("Checking at PROGRAMFILES: " + machine.java_folder().string()), 1);
}

// A start that finds its runtime clears what an unpack cut short left all the same. Its
// runtime would pass the release test; left in place, a search that entered it could take
// it for the home.
TEST(PrepareRuntimeSearch, EveryStartClearsWhatAnInterruptedUnpackLeft) {
  Machine machine;
  install_java(machine, "jre1.8.0_202", java8, true);
  // An unlocked work folder holding a release that would pass; the start must remove it, yet leave
  // ".runtime-unpack-backup" beside it untouched.
  const fs::path leftover = machine.runtime_folder() / ".runtime-unpack-Ab12Cd";
  machine.temp.write(fs::relative(leftover / "unpacked/jre1.8.0_202/release", machine.temp.path()), java8);
  machine.temp.write(fs::relative(machine.runtime_folder() / ".runtime-unpack-backup/notes.txt", machine.temp.path()),
                     "mine");

  auto prepared = prepare_runtime(machine.shell, LoaderConfiguration{});

  ASSERT_TRUE(prepared);
  EXPECT_EQ(prepared->java_home, machine.java_folder() / "jre1.8.0_202");
  EXPECT_FALSE(fs::exists(leftover));
  EXPECT_TRUE(fs::exists(machine.runtime_folder() / ".runtime-unpack-backup/notes.txt"));
  // Finding the installed runtime means no request reaches the server.
  EXPECT_TRUE(machine.server.requests().empty());
}

// A second launcher unpacks at the same time: its work folder already holds a release file
// but no VM library yet. This start neither clears it nor takes it for a runtime, and
// downloads its own.
TEST(PrepareRuntimeSearch, ARuntimeStillBeingUnpackedByAnotherLauncherIsNotFound) {
  Machine machine;
  machine.server.reply("/jre8.tar.gz", testing::answer(testing::make_runtime_archive("jre1.8.0_202", java8)));
  const fs::path other = machine.runtime_folder() / ".runtime-unpack-Ab12Cd";
  machine.temp.write(fs::relative(other / "unpacked/jre1.8.0_202/release", machine.temp.path()), java8);
  fs::create_directories(other / "replaced");
  // flock locks belong to the open file description, so another open of this folder, even in this
  // process, cannot take a non-blocking lock while held lives to the end of the test.
  platform::Descriptor held(::open(other.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(held);
  ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);
  LoaderConfiguration config;
  config.runtime.push_back({"linux", machine.server.url() + "/jre8.tar.gz"});

  ::testing::internal::CaptureStdout();
  auto prepared = prepare_runtime(machine.shell, config);
  ::testing::internal::GetCapturedStdout();

  ASSERT_TRUE(prepared) << prepared.error().debug();
  // The start downloads once into its own home and leaves the other launcher's release file where
  // it was.
  EXPECT_EQ(prepared->java_home, machine.runtime_folder() / "jre1.8.0_202");
  EXPECT_EQ(machine.server.hits("/jre8.tar.gz"), 1u);
  EXPECT_TRUE(fs::exists(other / "unpacked/jre1.8.0_202/release"));
}

}  // namespace
}  // namespace kestovane
