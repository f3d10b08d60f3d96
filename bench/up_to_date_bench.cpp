// The up-to-date check of 1,000 files (256 MiB in all, warm cache) against a plain loop
// that only reads the same files.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "game_storage/crc32c.hpp"
#include "game_storage/game_storage.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t file_count = 1000;
constexpr std::size_t total_size = 256u << 20;

// A temporary folder of random files, each with the CRC-32C of its bytes. Every benchmark shares
// it.
struct Fixture {
  fs::path folder;
  std::vector<std::string> names;
  std::vector<std::uint32_t> hashes;

  Fixture() {
    // mkdtemp replaces the trailing XXXXXX in place, so the pattern must be writable and end in
    // exactly those six characters.
    std::string pattern = (fs::temp_directory_path() / "kestovane-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    folder = pattern;
    std::mt19937_64 random(2);
    // Each file holds 268,435,456 / 1000 = 268,435 bytes after integer division, so the files
    // total 268,435,000 bytes rather than the full total_size.
    std::vector<std::uint8_t> content(total_size / file_count);
    for (std::size_t i = 0; i < file_count; ++i) {
      // The buffer is refilled for every file, so no two files share content. Seed 2 keeps the
      // content the same from run to run.
      for (auto& byte : content) byte = static_cast<std::uint8_t>(random());
      names.push_back("assets/file" + std::to_string(i) + ".bin");
      fs::create_directories((folder / names.back()).parent_path());
      std::FILE* file = std::fopen((folder / names.back()).c_str(), "wb");
      if (file == nullptr || std::fwrite(content.data(), 1, content.size(), file) != content.size()) std::abort();
      std::fclose(file);
      // The hash is taken over the exact bytes written, which gives the value each check must
      // match.
      hashes.push_back(kestovane::crc32c(content));
    }
  }
  ~Fixture() { fs::remove_all(folder); }
};

Fixture& fixture() {
  // A function-local static, built by whichever benchmark runs first and removed by the destructor
  // at exit.
  static Fixture files;
  return files;
}

void up_to_date_check(benchmark::State& state) {
  Fixture& files = fixture();
  for (auto _ : state) {
    std::size_t current = 0;
    for (std::size_t i = 0; i < file_count; ++i) {
      current += kestovane::is_file_up_to_date(files.folder, files.names[i], files.hashes[i]) ? 1 : 0;
    }
    // Every file should match its hash, so any miss marks the run as failed.
    if (current != file_count) state.SkipWithError("a file was not up to date");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total_size));
}

void plain_read(benchmark::State& state) {
  Fixture& files = fixture();
  // One byte larger than a file, so one fread takes the whole file and meets end of file.
  std::vector<std::uint8_t> buffer(total_size / file_count + 1);
  for (auto _ : state) {
    std::size_t read = 0;
    for (std::size_t i = 0; i < file_count; ++i) {
      std::FILE* file = std::fopen((files.folder / files.names[i]).c_str(), "rb");
      if (file == nullptr) std::abort();
      read += std::fread(buffer.data(), 1, buffer.size(), file);
      std::fclose(file);
    }
    benchmark::DoNotOptimize(read);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total_size));
}

// The plain loop first: its first pass also warms the page cache for both.
BENCHMARK(plain_read)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(up_to_date_check)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace

BENCHMARK_MAIN();
