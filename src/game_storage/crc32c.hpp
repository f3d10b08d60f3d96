#pragma once

#include <cstdint>
#include <span>

namespace kestovane {

// CRC-32C (Castagnoli), reflected, initial value and final XOR 0xFFFFFFFF; 0 for no bytes.
std::uint32_t crc32c(std::span<const std::uint8_t> bytes);

// The byte-at-a-time table computation, the reference the fast path is checked against.
std::uint32_t crc32c_reference(std::span<const std::uint8_t> bytes);

}  // namespace kestovane
