// The new launcher that an update put in place of the old one: it writes what it was started
// with, as JSON, to the file named by KESTOVANE_PROBE_RECORD: its arguments, its executable
// and the descriptors it found open, each with the file it names.
#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

nlohmann::json open_descriptors() {
  nlohmann::json descriptors = nlohmann::json::object();
  DIR* folder = ::opendir("/proc/self/fd");
  if (folder == nullptr) return descriptors;
  while (dirent* entry = ::readdir(folder)) {
    if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == ::dirfd(folder)) continue;
    std::error_code error;
    descriptors[entry->d_name] = std::filesystem::read_symlink(std::string("/proc/self/fd/") + entry->d_name, error).string();
  }
  ::closedir(folder);
  return descriptors;
}

}  // namespace

int main(int argc, char** argv) {
  nlohmann::json descriptors = open_descriptors();
  const char* record = std::getenv("KESTOVANE_PROBE_RECORD");
  if (record == nullptr) return 2;
  std::error_code error;
  nlohmann::json started{{"arguments", std::vector<std::string>(argv + 1, argv + argc)},
                         {"executable", std::filesystem::read_symlink("/proc/self/exe", error).string()},
                         {"descriptors", descriptors}};
  // Written aside and renamed, so that a reader never sees half of it.
  std::string partial = std::string(record) + ".partial";
  std::ofstream(partial) << started.dump();
  std::filesystem::rename(partial, record, error);
  return error ? 3 : 0;
}
