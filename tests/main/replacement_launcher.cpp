// The new launcher that an update put in place of the old one: it writes what it was started
// with, as JSON, to the file named by KESTOVANE_PROBE_RECORD.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

int main(int argc, char** argv) {
  const char* record = std::getenv("KESTOVANE_PROBE_RECORD");
  if (record == nullptr) return 2;
  std::error_code error;
  nlohmann::json started{{"arguments", std::vector<std::string>(argv + 1, argv + argc)},
                         {"executable", std::filesystem::read_symlink("/proc/self/exe", error).string()}};
  // Written aside and renamed, so that a reader never sees half of it.
  std::string partial = std::string(record) + ".partial";
  std::ofstream(partial) << started.dump();
  std::filesystem::rename(partial, record, error);
  return error ? 3 : 0;
}
