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

// Three 10 MB versions lists: entries as a server writes them; the smallest entries that
// decode; and bare zeros, the most values a text can hold, which fail as entries.
std::string server_list() { return testing::version_list_text(10'000'000); }
std::string smallest_entries() { return testing::repeated_list(R"(["",0])", 10'000'000); }
std::string zeros() { return testing::repeated_list("0", 10'000'000); }

void measure(benchmark::State& state, std::string (*make_body)(), auto decode) {
  const std::string body = make_body();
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

void launcher_decode_version_list(benchmark::State& state, std::string (*body)()) {
  measure(state, body, [](const std::string& text) { return decode_version_list(text); });
}

void nlohmann_parse(benchmark::State& state, std::string (*body)()) {
  measure(state, body, [](const std::string& text) { return nlohmann::json::parse(text); });
}

BENCHMARK_CAPTURE(launcher_decode_version_list, server_list, server_list)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(nlohmann_parse, server_list, server_list)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(launcher_decode_version_list, smallest_entries, smallest_entries)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(nlohmann_parse, smallest_entries, smallest_entries)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(launcher_decode_version_list, zeros, zeros)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(nlohmann_parse, zeros, zeros)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
