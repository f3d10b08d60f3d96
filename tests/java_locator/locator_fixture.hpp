#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/java_folders.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace kestovane::testing {

// A machine of its own: HOME, JAVA_HOME, PATH and the system's Java folder all point into
// a temporary folder, so that nothing installed here is seen.
class LocatorTest : public ::testing::Test {
 protected:
  LocatorTest() { platform::set_system_java_folder(java_folder()); }
  ~LocatorTest() override { platform::set_system_java_folder("/usr/lib/jvm"); }

  std::filesystem::path home() const { return temp.path() / "home"; }
  std::filesystem::path runtime_folder() const { return home() / ".local/share/.Kestovane/loader/runtime"; }
  std::filesystem::path java_folder() const { return temp.path() / "jvm"; }

  // A folder with a release file (none when `release` is absent).
  std::filesystem::path make_java(const std::filesystem::path& folder, std::optional<std::string> release) const {
    std::filesystem::create_directories(folder);
    if (release) temp.write(std::filesystem::relative(folder / "release", temp.path()), *release);
    return folder;
  }

  static std::string java8(std::string_view arch = "amd64") {
    return "JAVA_VERSION=\"1.8.0_202\"\nOS_NAME=\"Linux\"\nOS_ARCH=\"" + std::string(arch) + "\"\n";
  }

  TempDir temp;
  ScopedEnv home_env{"HOME", home().string()};
  ScopedEnv xdg_env{"XDG_DATA_HOME", std::nullopt};
  ScopedEnv java_home_env{"JAVA_HOME", std::nullopt};
  ScopedEnv path_env{"PATH", "/usr/local/bin:/usr/bin:/bin"};
};

}  // namespace kestovane::testing
