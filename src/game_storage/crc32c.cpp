#include "game_storage/crc32c.hpp"

#include <array>
#include <cstddef>
#include <cstring>

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

namespace kestovane {
namespace {

constexpr std::uint32_t polynomial = 0x82F63B78u;  // 0x1EDC6F41 bit-reversed

constexpr std::array<std::uint32_t, 256> make_table() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t value = i;
    for (int bit = 0; bit < 8; ++bit) value = (value & 1) ? (value >> 1) ^ polynomial : value >> 1;
    table[i] = value;
  }
  return table;
}

constexpr auto table = make_table();

// The raw register update, without the initial and final inversion.
std::uint32_t update_with_table(std::uint32_t crc, const std::uint8_t* data, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

#if defined(__x86_64__)

// Bytes per stream and block. The three streams of a block run through the instruction
// side by side, hiding its three-cycle latency; their registers are then merged.
constexpr std::size_t stream_length = 4096;

// The linear map that advances a CRC register over `length` zero bytes, as four
// byte-indexed tables (one per byte of the register), so that merging costs 4 look-ups.
using ShiftTable = std::array<std::array<std::uint32_t, 256>, 4>;

// Multiplies two 32-by-32 bit matrices over GF(2), each held as its 32 column images.
constexpr std::array<std::uint32_t, 32> multiply(const std::array<std::uint32_t, 32>& a,
                                                 const std::array<std::uint32_t, 32>& b) {
  std::array<std::uint32_t, 32> product{};
  for (int column = 0; column < 32; ++column) {
    std::uint32_t vector = b[column];
    std::uint32_t image = 0;
    for (int bit = 0; vector != 0; ++bit, vector >>= 1) {
      if (vector & 1) image ^= a[bit];
    }
    product[column] = image;
  }
  return product;
}

ShiftTable make_shift_table(std::size_t length) {
  // The operator for one zero bit, then squared up to one byte and raised to `length` bytes.
  std::array<std::uint32_t, 32> one_bit{};
  one_bit[0] = polynomial;
  for (int bit = 1; bit < 32; ++bit) one_bit[bit] = 1u << (bit - 1);
  std::array<std::uint32_t, 32> one_byte = one_bit;
  for (int i = 0; i < 3; ++i) one_byte = multiply(one_byte, one_byte);

  std::array<std::uint32_t, 32> result{};
  for (int bit = 0; bit < 32; ++bit) result[bit] = 1u << bit;
  std::array<std::uint32_t, 32> power = one_byte;
  for (std::size_t remaining = length; remaining != 0; remaining >>= 1) {
    if (remaining & 1) result = multiply(power, result);
    power = multiply(power, power);
  }

  ShiftTable shift{};
  for (int part = 0; part < 4; ++part) {
    for (std::uint32_t byte = 0; byte < 256; ++byte) {
      std::uint32_t image = 0;
      for (int bit = 0; bit < 8; ++bit) {
        if (byte & (1u << bit)) image ^= result[part * 8 + bit];
      }
      shift[part][byte] = image;
    }
  }
  return shift;
}

std::uint32_t shift(const ShiftTable& table_for_length, std::uint32_t crc) {
  return table_for_length[0][crc & 0xFF] ^ table_for_length[1][(crc >> 8) & 0xFF] ^
         table_for_length[2][(crc >> 16) & 0xFF] ^ table_for_length[3][crc >> 24];
}

std::uint64_t load_word(const std::uint8_t* data) {
  std::uint64_t word;
  std::memcpy(&word, data, sizeof word);  // the data need not be aligned
  return word;
}

__attribute__((target("sse4.2"))) std::uint32_t update_with_instruction(std::uint32_t crc, const std::uint8_t* data,
                                                                         std::size_t length) {
  static const ShiftTable shift_one_stream = make_shift_table(stream_length);

  std::uint64_t first = crc;
  while (length >= 3 * stream_length) {
    std::uint64_t second = 0;
    std::uint64_t third = 0;
    for (std::size_t offset = 0; offset < stream_length; offset += 8) {
      first = _mm_crc32_u64(first, load_word(data + offset));
      second = _mm_crc32_u64(second, load_word(data + stream_length + offset));
      third = _mm_crc32_u64(third, load_word(data + 2 * stream_length + offset));
    }
    // CRC(A B) = shift(CRC(A), |B|) ^ CRC0(B), with CRC0 started from a zero register.
    std::uint32_t merged = shift(shift_one_stream, static_cast<std::uint32_t>(first)) ^ static_cast<std::uint32_t>(second);
    merged = shift(shift_one_stream, merged) ^ static_cast<std::uint32_t>(third);
    first = merged;
    data += 3 * stream_length;
    length -= 3 * stream_length;
  }
  for (; length >= 8; data += 8, length -= 8) first = _mm_crc32_u64(first, load_word(data));
  auto rest = static_cast<std::uint32_t>(first);
  for (; length > 0; ++data, --length) rest = _mm_crc32_u8(rest, *data);
  return rest;
}

bool processor_has_crc_instruction() {
  static const bool has = __builtin_cpu_supports("sse4.2");
  return has;
}

#endif

}  // namespace

std::uint32_t crc32c_reference(std::span<const std::uint8_t> bytes) {
  return update_with_table(0xFFFFFFFFu, bytes.data(), bytes.size()) ^ 0xFFFFFFFFu;
}

bool crc32c_uses_hardware() {
#if defined(__x86_64__)
  return processor_has_crc_instruction();
#else
  return false;
#endif
}

std::uint32_t crc32c(std::span<const std::uint8_t> bytes) {
#if defined(__x86_64__)
  if (processor_has_crc_instruction()) {
    return update_with_instruction(0xFFFFFFFFu, bytes.data(), bytes.size()) ^ 0xFFFFFFFFu;
  }
#endif
  return crc32c_reference(bytes);
}

}  // namespace kestovane
