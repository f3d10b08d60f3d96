#pragma once

#include <cstdint>
#include <vector>

namespace kestovane {

// The game pack as the game runtime host takes it: each byte XORed with the game-pack key,
// which starts again at every multiple of its length.
std::vector<std::uint8_t> unscramble_game_pack(std::vector<std::uint8_t> downloaded);

}  // namespace kestovane
