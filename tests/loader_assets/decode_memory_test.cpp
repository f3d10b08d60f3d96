// Its own program: it replaces the global operator new to count the heap.
#include <gtest/gtest.h>

#include "loader_assets/loader_assets.hpp"
#include "support/allocation_meter.hpp"
#include "support/sample_documents.hpp"

namespace kestovane {
namespace {

// The heap that `work` holds at most beyond what was held before it.
template <typename Work>
std::size_t peak_of(Work work) {
  std::size_t before = testing::allocated_bytes();
  testing::reset_peak();
  work();
  return testing::peak_allocated_bytes() - before;
}

TEST(DecodeVersionList, HoldsLessThanEightTimesTheBodyWithTheBody) {
  ASSERT_GE(peak_of([] { std::vector<char> probe(1 << 20, 'x'); }), 1u << 20) << "the meter counts nothing";

  const std::string body = testing::version_list_text(4'000'000);
  std::size_t entries = 0;
  std::size_t peak = peak_of([&] {
    auto list = decode_version_list(body);
    ASSERT_TRUE(list) << list.error();
    entries = list->size();
  });
  EXPECT_GT(entries, 40'000u);
  EXPECT_LE(body.size() + peak, 8 * body.size()) << peak << " bytes beside a body of " << body.size();
}

}  // namespace
}  // namespace kestovane
