/*
 * Tests how the path-variable code derives two folders from a runtime's VM library and puts them
 * in front of PATH. PATH is set per case through ScopedEnv, and log records are captured.
 * join_path_entries is checked alone. update_path_variable is checked for three things: its
 * returned value, the PATH it leaves in the environment, and what it logs, on both working and
 * failing inputs.
 */
#include "main/path_variable.hpp"

#include <gmock/gmock.h>

#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace kestovane {
namespace {

using ::testing::ElementsAre;

// Builds a runtime whose first member is fixed at "/H"; only the library varies between cases.
PreparedRuntime runtime_with(std::filesystem::path library) { return {"/H", std::move(library)}; }

TEST(JoinPathEntries, PutsTheFolderFirstAndChangesNothingElse) {
  EXPECT_EQ(join_path_entries("/usr/bin", "/H/bin"), "/H/bin:/usr/bin");
  // An empty old value still gets the separator and ends with a colon, and a folder already
  // present is added again rather than merged.
  EXPECT_EQ(join_path_entries("", "/H/bin"), "/H/bin:");
  EXPECT_EQ(join_path_entries("/H/bin:", "/H/bin"), "/H/bin:/H/bin:");
}

TEST(UpdatePathVariable, PutsTheLibraryFoldersInFront) {
  struct Case {
    std::string old_value;
    std::string new_value;
  };
  const std::vector<Case> cases{
      {"/usr/bin", "/H/bin:/H/bin/server:/usr/bin"},
      {"", "/H/bin:/H/bin/server:"},
      {"/H/bin:/H/bin/server", "/H/bin:/H/bin/server:/H/bin:/H/bin/server"},  // no test for repeats
  };
  for (const auto& [old_value, new_value] : cases) {
    testing::ScopedEnv path("PATH", old_value);
    testing::LogCapture capture;
    // For "/H/bin/server/libjvm.so" the lib folder is the library's parent "/H/bin/server" and the
    // bin folder is its parent "/H/bin"; bin goes first in PATH although lib is logged first.
    EXPECT_EQ(update_path_variable(runtime_with("/H/bin/server/libjvm.so")), new_value);
    EXPECT_EQ(std::string(std::getenv("PATH")), new_value);
    EXPECT_THAT(capture.messages("kestovane"),
                ElementsAre("Found lib folder: \"/H/bin/server\"", "Found bin folder: \"/H/bin\""));
  }
}

TEST(UpdatePathVariable, AMissingPathOrFolderLeavesPathAsItWas) {
  struct Case {
    std::optional<std::string> old_value;
    std::filesystem::path library;
    std::optional<std::string> result;
    std::vector<std::string> records;
  };
  // The cases expect a folder whose parent is itself to count as missing: "/" as the bin folder of
  // "/libjvm.so", "" as that of "libjvm.so", and "/" as the lib folder of "/". An unset PATH fails
  // with no folder record at all.
  const std::vector<Case> cases{
      {std::nullopt, "/H/bin/server/libjvm.so", std::nullopt, {"[ERROR][kestovane] Failed to get PATH environment variable."}},
      {"/usr/bin", "/libjvm.so", "/usr/bin",
       {"[INFO][kestovane] Found lib folder: \"/\"", "[ERROR][kestovane] Failed to find bin folder: \"/\""}},
      {"/usr/bin", "libjvm.so", "/usr/bin",
       {"[INFO][kestovane] Found lib folder: \"\"", "[ERROR][kestovane] Failed to find bin folder: \"\""}},
      {"/usr/bin", "/", "/usr/bin", {"[ERROR][kestovane] Failed to find lib folder: \"/\""}},
  };
  for (const auto& [old_value, library, result, records] : cases) {
    // A nullopt old value leaves PATH unset, so the comparison below also proves a failed update
    // keeps it unset.
    testing::ScopedEnv path("PATH", old_value);
    testing::LogCapture capture;
    EXPECT_EQ(update_path_variable(runtime_with(library)), result) << library;
    const char* now = std::getenv("PATH");
    EXPECT_EQ(now ? std::optional<std::string>(now) : std::nullopt, old_value) << library;
    EXPECT_EQ(capture.records(), records) << library;
  }
}

}  // namespace
}  // namespace kestovane
