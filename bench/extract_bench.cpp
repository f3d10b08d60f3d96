// Unpacking the stand-in runtime archive from memory against `tar -xzf` of the same archive
// from a file in the page cache, in the same run; then the memory the unpack needs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "archive_unpack/archive_unpack.hpp"

namespace {

namespace fs = std::filesystem;

const std::string& archive_bytes() {
  static const std::string bytes = [] {
    std::ifstream file(KESTOVANE_STANDIN_RUNTIME_ARCHIVE, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }();
  return bytes;
}

fs::path fresh_folder(const char* name) {
  fs::path folder = fs::temp_directory_path() / name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

void UnpackFromMemory(benchmark::State& state) {
  const std::string& archive = archive_bytes();
  for (auto _ : state) {
    state.PauseTiming();
    fs::path folder = fresh_folder("kestovane-extract-bench-unpack");
    state.ResumeTiming();
    auto unpacked = kestovane::unpack_archive(archive, folder, kestovane::ArchiveFormat::TarGz);
    if (!unpacked) state.SkipWithError(unpacked.error().message().c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * archive.size()));
}

void TarXzfFromFile(benchmark::State& state) {
  archive_bytes();  // the archive is in the page cache from here on
  for (auto _ : state) {
    state.PauseTiming();
    fs::path folder = fresh_folder("kestovane-extract-bench-tar");
    std::string command = "tar -xzf '" KESTOVANE_STANDIN_RUNTIME_ARCHIVE "' -C '" + folder.string() + "'";
    state.ResumeTiming();
    if (std::system(command.c_str()) != 0) state.SkipWithError("tar failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * archive_bytes().size()));
}

BENCHMARK(UnpackFromMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly();
BENCHMARK(TarXzfFromFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly();

// A field of /proc/self/status in KiB: VmRSS now, VmHWM the peak so far.
long status_kib(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
  }
  return -1;
}

// Before any benchmark runs, so that the peak belongs to one unpack alone.
void report_peak_memory() {
  long before = status_kib("VmRSS");
  const std::string& archive = archive_bytes();
  auto unpacked = kestovane::unpack_archive(archive, fresh_folder("kestovane-extract-bench-memory"),
                                            kestovane::ArchiveFormat::TarGz);
  long peak = status_kib("VmHWM");
  double archive_mib = static_cast<double>(archive.size()) / (1024.0 * 1024.0);
  double used_mib = static_cast<double>(peak - before) / 1024.0;
  std::printf("archive: %.1f MiB; peak memory above the start, archive buffer included: %.1f MiB "
              "(allowed: %.1f MiB)%s\n",
              archive_mib, used_mib, archive_mib + 64.0, unpacked ? "" : " UNPACK FAILED");
}

}  // namespace

int main(int argc, char** argv) {
  report_peak_memory();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const char* name : {"kestovane-extract-bench-unpack", "kestovane-extract-bench-tar", "kestovane-extract-bench-memory"}) {
    fs::remove_all(fs::temp_directory_path() / name);
  }
  return 0;
}
