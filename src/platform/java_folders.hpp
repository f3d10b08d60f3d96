#pragma once

#include <filesystem>

// Where the system keeps its Java installations.
namespace kestovane::platform {

// "/usr/lib/jvm", unless a test has pointed it elsewhere.
std::filesystem::path system_java_folder();

// Points system_java_folder() at another folder, so that a test sees only its own runtimes.
void set_system_java_folder(std::filesystem::path folder);

}  // namespace kestovane::platform
