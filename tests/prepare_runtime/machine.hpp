#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/java_folders.hpp"
#include "support/fake_http_server.hpp"
#include "support/log_capture.hpp"
#include "support/recording_shell.hpp"
#include "support/temp_dir.hpp"

namespace kestovane::testing {

// A machine of its own for one run of the runtime step: HOME, JAVA_HOME, PATH and the
// system's Java folder point into a temporary folder, and a content server runs on loopback.
struct Machine {
  Machine() { platform::set_system_java_folder(java_folder()); }
  ~Machine() { platform::set_system_java_folder("/usr/lib/jvm"); }

  std::filesystem::path home() const { return temp.path() / "home"; }
  std::filesystem::path runtime_folder() const { return home() / ".local/share/.Kestovane/loader/runtime"; }
  std::filesystem::path java_folder() const { return temp.path() / "jvm"; }

  TempDir temp;
  ScopedEnv home_env{"HOME", home().string()};
  ScopedEnv xdg_env{"XDG_DATA_HOME", std::nullopt};
  ScopedEnv java_home_env{"JAVA_HOME", std::nullopt};
  ScopedEnv path_env{"PATH", "/usr/bin:/bin"};
  FakeHttpServer server;
  RecordingShell shell;
  LogCapture capture{log::Level::Trace};
};

}  // namespace kestovane::testing
