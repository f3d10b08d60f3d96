/*
 * Keeps the Java installation folder in one mutex-guarded global, so a test can repoint it while
 * readers get a whole copy.
 */
#include "platform/java_folders.hpp"

#include <mutex>

namespace kestovane::platform {
namespace {

std::mutex folder_mutex;
std::filesystem::path java_folder = "/usr/lib/jvm";

}  // namespace

std::filesystem::path system_java_folder() {
  std::lock_guard lock(folder_mutex);
  return java_folder;
}

void set_system_java_folder(std::filesystem::path folder) {
  std::lock_guard lock(folder_mutex);
  java_folder = std::move(folder);
}

}  // namespace kestovane::platform
