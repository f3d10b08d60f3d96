#pragma once

#include <atomic>
#include <cstdint>

namespace kestovane::testing {

// One counter for every recording fake, so that a test can put log records and shell
// events into the order in which they happened.
inline std::uint64_t next_sequence() {
  static std::atomic<std::uint64_t> counter{0};
  return ++counter;
}

}  // namespace kestovane::testing
