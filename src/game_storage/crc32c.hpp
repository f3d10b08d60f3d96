#pragma once

#include <concepts>
#include <cstdint>
#include <span>
#include <string_view>

namespace kestovane {

// CRC-32C (Castagnoli), reflected, initial value and final XOR 0xFFFFFFFF; 0 for no bytes.
// Uses the processor's CRC-32C instruction (or carry-less multiplication where there is
// AVX-512) when it has one, the table otherwise.
std::uint32_t crc32c(std::span<const std::uint8_t> bytes);

// The CRC-32C of bytes whose start had the CRC-32C `crc`, followed by `bytes`:
// crc32c_extend(crc32c(a), b) is crc32c(a b), and crc32c_extend(0, b) is crc32c(b).
std::uint32_t crc32c_extend(std::uint32_t crc, std::span<const std::uint8_t> bytes);

// The same over the bytes of a text. A template, so that crc32c({}) still means no bytes.
template <std::convertible_to<std::string_view> Text>
std::uint32_t crc32c(const Text& text) {
  std::string_view bytes = text;
  return crc32c(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// The byte-at-a-time table computation, the reference the fast path is checked against.
std::uint32_t crc32c_reference(std::span<const std::uint8_t> bytes);

// Whether crc32c runs on the processor's own instructions rather than the table.
bool crc32c_uses_hardware();

struct Crc32cImplementation {
  std::string_view name;
  std::uint32_t (*compute)(std::span<const std::uint8_t> bytes);
};

// Every implementation this processor can run, the table first; crc32c uses the last.
std::span<const Crc32cImplementation> crc32c_implementations();

}  // namespace kestovane
