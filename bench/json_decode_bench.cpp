// Decoding a 10 MB versions list: the launcher's reader against nlohmann's plain parse of
// the same text, in time and in the most heap that decoding holds at once beside the body.
#include <benchmark/benchmark.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "loader_assets/loader_assets.hpp"
#include "support/allocation_meter.hpp"
#include "support/sample_documents.hpp"

namespace {

using namespace kestovane;

const std::string& ten_megabytes() {
  static const std::string text = testing::version_list_text(10'000'000);
  return text;
}

template <typename Decode>
void measure(benchmark::State& state, Decode decode) {
  const std::string& body = ten_megabytes();
  std::size_t peak = 0;
  for (auto _ : state) {
    std::size_t before = testing::allocated_bytes();
    testing::reset_peak();
    {
      auto decoded = decode(body);
      benchmark::DoNotOptimize(decoded);
    }
    peak = std::max(peak, testing::peak_allocated_bytes() - before);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
  state.counters["body_bytes"] = static_cast<double>(body.size());
  state.counters["peak_bytes"] = static_cast<double>(peak);
  state.counters["peak_per_body"] = static_cast<double>(peak) / static_cast<double>(body.size());
}

void launcher_decode_version_list(benchmark::State& state) {
  measure(state, [](const std::string& body) {
    auto list = decode_version_list(body);
    if (!list) std::abort();
    return list;
  });
}

void nlohmann_parse(benchmark::State& state) {
  measure(state, [](const std::string& body) { return nlohmann::json::parse(body); });
}

BENCHMARK(launcher_decode_version_list)->Unit(benchmark::kMillisecond);
BENCHMARK(nlohmann_parse)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
