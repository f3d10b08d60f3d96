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

// The instruction path merges three streams per block and the folding path four wide
// accumulators per 256 bytes; lengths around those sizes and every start offset modulo 8
// are where a merging, reduction or tail fault would show.
TEST(Crc32c, EveryImplementationMatchesTheTableForEveryLengthAndAlignment) {
  if (!crc32c_uses_hardware()) GTEST_SKIP() << "no CRC-32C instructions on this processor";
  std::mt19937_64 random(20240131);
  std::vector<std::uint8_t> data(3 * 3 * 4096 + 64);
  for (auto& byte : data) byte = static_cast<std::uint8_t>(random());

  std::vector<std::size_t> lengths;
  for (std::size_t length = 0; length <= 80; ++length) lengths.push_back(length);
  for (std::size_t edge : {256, 512, 768, 3 * 4096, 3 * 4096 + 512, 2 * 3 * 4096}) {
    for (std::size_t length = edge - 9; length <= edge + 9; ++length) lengths.push_back(length);
  }
  std::uniform_int_distribution<std::size_t> any_length(0, data.size() - 8);
  for (int i = 0; i < 200; ++i) lengths.push_back(any_length(random));

  for (const Crc32cImplementation& implementation : crc32c_implementations()) {
    for (std::size_t length : lengths) {
      for (std::size_t offset = 0; offset < 8; ++offset) {
        std::span<const std::uint8_t> piece(data.data() + offset, length);
        ASSERT_EQ(implementation.compute(piece), crc32c_reference(piece))
            << implementation.name << ", length " << length << ", offset " << offset;
      }
    }
  }
  EXPECT_EQ(crc32c(data), crc32c_reference(data));
}

// A file is checksummed block by block: every split of the bytes must give the CRC of the whole.
TEST(Crc32c, ExtendingPieceByPieceGivesTheWhole) {
  std::mt19937_64 random(7);
  std::vector<std::uint8_t> data(3 * 3 * 4096 + 300);
  for (auto& byte : data) byte = static_cast<std::uint8_t>(random());
  std::span<const std::uint8_t> all(data);
  EXPECT_EQ(crc32c_extend(0, all), crc32c(all));
  for (std::size_t split : {0, 1, 7, 8, 255, 256, 4096, 3 * 4096, 3 * 4096 + 1, 5000, 3 * 3 * 4096 + 300}) {
    std::uint32_t crc = crc32c_extend(crc32c(all.first(split)), all.subspan(split));
    EXPECT_EQ(crc, crc32c(all)) << split;
  }
  std::uint32_t piecewise = 0;
  for (std::size_t at = 0; at < data.size(); at += 1000) {
    piecewise = crc32c_extend(piecewise, all.subspan(at, std::min<std::size_t>(1000, data.size() - at)));
  }
  EXPECT_EQ(piecewise, crc32c_reference(all));
}

}  // namespace
}  // namespace kestovane
