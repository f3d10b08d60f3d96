/*
 * XORs the downloaded bytes with the build's game-pack key, cycling the key by index modulo its
 * length, and returns the buffer.
 */
#include "main/game_pack.hpp"

#include "build_settings.hpp"

namespace kestovane {

std::vector<std::uint8_t> unscramble_game_pack(std::vector<std::uint8_t> downloaded) {
  const auto& key = build_settings::game_pack_key;
  for (std::size_t i = 0; i < downloaded.size(); ++i) downloaded[i] ^= key[i % key.size()];
  return downloaded;
}

}  // namespace kestovane
