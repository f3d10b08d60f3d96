#pragma once

#include <string>
#include <string_view>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kestovane::testing {

// One row of a decoding table: the text is accepted when `rejected_with` is empty, and
// otherwise rejected with a message that holds it.
template <typename Result>
void expect_outcome(const Result& result, std::string_view rejected_with, std::string_view name) {
  if (rejected_with.empty()) {
    EXPECT_TRUE(result) << name << ": " << result.error();
    return;
  }
  ASSERT_FALSE(result) << name;
  EXPECT_THAT(result.error(), ::testing::HasSubstr(std::string(rejected_with))) << name;
}

}  // namespace kestovane::testing
