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

  struct Case {
    std::string name;
    std::string body;
    bool decodes;
  };
  const std::vector<Case> cases = {
      {"entries as a server writes them", testing::version_list_text(1'000'000), true},
      {"the smallest entries that decode", testing::repeated_list(R"(["",0])", 1'000'000), true},
      {"bare zeros, the most values a text holds", testing::repeated_list("0", 1'000'000), false},
  };
  for (const Case& test : cases) {
    std::size_t peak = peak_of([&] { EXPECT_EQ(decode_version_list(test.body).has_value(), test.decodes) << test.name; });
    EXPECT_LE(test.body.size() + peak, 8 * test.body.size())
        << test.name << ": " << peak << " bytes beside a body of " << test.body.size();
  }
}

}  // namespace
}  // namespace kestovane
