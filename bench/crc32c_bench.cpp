// CRC-32C over 64 MiB: the processor's instruction against the byte-at-a-time table.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "game_storage/crc32c.hpp"

namespace {

// Built once on first use and shared by both benchmarks, so filling 64 << 20 = 67,108,864 bytes
// stays out of the timed loops. Seed 1 gives the same bytes on every run.
const std::vector<std::uint8_t>& sixty_four_mebibytes() {
  static const std::vector<std::uint8_t> data = [] {
    std::vector<std::uint8_t> bytes(64u << 20);
    std::mt19937_64 random(1);
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
    return bytes;
  }();
  return data;
}

void table_reference(benchmark::State& state) {
  const auto& data = sixty_four_mebibytes();
  for (auto _ : state) benchmark::DoNotOptimize(kestovane::crc32c_reference(data));
  // Bytes are iterations times 67,108,864, so the library can report throughput next to the time.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

void fast_path(benchmark::State& state) {
  const auto& data = sixty_four_mebibytes();
  // Skipping before the loop means the timed loop never runs, so crc32c is not measured on a
  // processor that lacks the instruction.
  if (!kestovane::crc32c_uses_hardware()) state.SkipWithError("no CRC-32C instruction on this processor");
  for (auto _ : state) benchmark::DoNotOptimize(kestovane::crc32c(data));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

BENCHMARK(table_reference)->Unit(benchmark::kMillisecond);
BENCHMARK(fast_path)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
