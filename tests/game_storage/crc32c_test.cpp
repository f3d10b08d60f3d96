#include "game_storage/crc32c.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string_view>
#include <vector>

namespace kestovane {
namespace {

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(Crc32c, KnownValues) {
  EXPECT_EQ(crc32c(bytes_of("123456789")), 0xE3069283u);
  EXPECT_EQ(crc32c_reference(bytes_of("123456789")), 0xE3069283u);
  EXPECT_EQ(crc32c({}), 0u);
  // RFC 3720, B.4: 32 bytes of zeros and 32 bytes of 0xFF.
  std::vector<std::uint8_t> zeros(32, 0x00), ones(32, 0xFF);
  EXPECT_EQ(crc32c(zeros), 0x8A9136AAu);
  EXPECT_EQ(crc32c(ones), 0x62A8AB43u);
}

// The instruction path merges three streams per block; lengths around the block size and
// every start offset modulo 8 are where a merging or tail fault would show.
TEST(Crc32c, FastPathMatchesTheTableForEveryLengthAndAlignment) {
  if (!crc32c_uses_hardware()) GTEST_SKIP() << "no CRC-32C instruction on this processor";
  std::mt19937_64 random(20240131);
  std::vector<std::uint8_t> data(3 * 3 * 4096 + 64);
  for (auto& byte : data) byte = static_cast<std::uint8_t>(random());

  std::vector<std::size_t> lengths;
  for (std::size_t length = 0; length <= 80; ++length) lengths.push_back(length);
  for (std::size_t block : {3 * 4096, 2 * 3 * 4096}) {
    for (std::size_t length = block - 9; length <= block + 9; ++length) lengths.push_back(length);
  }
  std::uniform_int_distribution<std::size_t> any_length(0, data.size() - 8);
  for (int i = 0; i < 200; ++i) lengths.push_back(any_length(random));

  for (std::size_t length : lengths) {
    for (std::size_t offset = 0; offset < 8; ++offset) {
      std::span<const std::uint8_t> piece(data.data() + offset, length);
      ASSERT_EQ(crc32c(piece), crc32c_reference(piece)) << "length " << length << " offset " << offset;
    }
  }
}

}  // namespace
}  // namespace kestovane
