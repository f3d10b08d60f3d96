#pragma once

#include <cstdint>
#include <span>

namespace kestovane {

// CRC-32C (Castagnoli), reflected, initial value and final XOR 0xFFFFFFFF; 0 for no bytes.
// Uses the processor's CRC-32C instruction when it has one, the table otherwise.
std::uint32_t crc32c(std::span<const std::uint8_t> bytes);

// The byte-at-a-time table computation, the reference the fast path is checked against.
std::uint32_t crc32c_reference(std::span<const std::uint8_t> bytes);

// Whether crc32c runs on the processor's CRC-32C instruction.
bool crc32c_uses_hardware();

}  // namespace kestovane
