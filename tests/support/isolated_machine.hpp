#pragma once

#include <filesystem>
#include <optional>

#include "platform/java_folders.hpp"
#include "support/temp_dir.hpp"

namespace kestovane::testing {

// A machine of its own: HOME, JAVA_HOME, PATH and the system's Java folder all point into
// a temporary folder, so that nothing installed here is seen.
struct IsolatedMachine {
  IsolatedMachine() { platform::set_system_java_folder(java_folder()); }
  ~IsolatedMachine() { platform::set_system_java_folder("/usr/lib/jvm"); }

  std::filesystem::path home() const { return temp.path() / "home"; }
  std::filesystem::path runtime_folder() const { return home() / ".local/share/.Kestovane/loader/runtime"; }
  std::filesystem::path java_folder() const { return temp.path() / "jvm"; }

  TempDir temp;
  ScopedEnv home_env{"HOME", home().string()};
  ScopedEnv xdg_env{"XDG_DATA_HOME", std::nullopt};
  ScopedEnv java_home_env{"JAVA_HOME", std::nullopt};
  ScopedEnv path_env{"PATH", "/usr/bin:/bin"};
};

}  // namespace kestovane::testing
