#pragma once

#include <expected>
#include <filesystem>

#include "loader_config/loader_config.hpp"
#include "loader_error/loader_error.hpp"
#include "shell/shell.hpp"

namespace kestovane {

// A Java 8 x64 runtime ready to load.
struct PreparedRuntime {
  std::filesystem::path java_home;
  std::filesystem::path jvm_library;  // libjvm.so under java_home
};

// Finds a runtime on the machine, or downloads one of the configuration's Linux runtimes,
// and locates its Java VM library.
std::expected<PreparedRuntime, LoaderError> prepare_runtime(Shell& shell, const LoaderConfiguration& config);

}  // namespace kestovane
