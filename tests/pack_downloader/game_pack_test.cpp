/*
 * Checks unscramble_game_pack against the build's key setting. Zeros come back as the key repeated
 * every 12 bytes. Applying it twice restores the input, and empty input stays empty. The sample
 * game pack, as scrambled by the build's tool, is restored exactly.
 */
#include "main/game_pack.hpp"

#include <gtest/gtest.h>

#include "build_settings.hpp"
#include "support/temp_dir.hpp"

namespace kestovane {
namespace {

// Copies the characters byte for byte, so test inputs can be written as string literals.
std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

TEST(UnscrambleGamePack, RepeatsTheKeyFromTheStartOfThePack) {
  const auto& key = build_settings::game_pack_key;
  std::vector<std::uint8_t> zeros(30, 0);
  auto result = unscramble_game_pack(zeros);
  ASSERT_EQ(result.size(), 30u);
  // Unscrambling zeros shows the key bytes themselves, so byte 12 must start the key over.
  for (std::size_t i = 0; i < result.size(); ++i) EXPECT_EQ(result[i], key[i % 12]) << "byte " << i;
  EXPECT_EQ(result[12], key[0]);
  EXPECT_EQ(result[13], key[1]);
}

TEST(UnscrambleGamePack, TwiceGivesTheInputBackAndEmptyStaysEmpty) {
  // The input is longer than 12 bytes, so the round trip also covers the key's wraparound.
  auto input = bytes_of("PK\x03\x04 a game pack that is longer than one key");
  EXPECT_EQ(unscramble_game_pack(unscramble_game_pack(input)), input);
  EXPECT_TRUE(unscramble_game_pack({}).empty());
}

// The content server's scrambling of the sample game is the build's own tool, so this ties
// the key setting's two readers together.
TEST(UnscrambleGamePack, RestoresTheSampleGamePackAsTheServerScramblesIt) {
  auto plain = bytes_of(testing::read_file(KESTOVANE_SAMPLE_GAME_JAR));
  auto scrambled = bytes_of(testing::read_file(KESTOVANE_SAMPLE_GAME_SCRAMBLED));
  ASSERT_GT(plain.size(), 100u);
  // Guards against a scrambled file that equals the plain one, which would let the last check pass
  // trivially.
  EXPECT_NE(scrambled, plain);
  EXPECT_EQ(unscramble_game_pack(scrambled), plain);
}

}  // namespace
}  // namespace kestovane
