#include "game_storage/crc32c.hpp"

#include <array>
#include <cstddef>
#include <cstring>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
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

// x^exponent mod P, bit-reflected into 32 bits: a multiplier for carry-less folding.
std::uint64_t fold_constant(std::size_t exponent) {
  // Bit k of the reflected form holds the coefficient of x^(31-k): x^0 is the top bit, and
  // one step of the table's shift multiplies by x.
  std::uint32_t value = 0x80000000u;
  for (std::size_t i = 0; i < exponent; ++i) value = (value & 1) ? (value >> 1) ^ polynomial : value >> 1;
  return value;
}

// Lanes of 128 bits are carried forward over `distance_bits` with two carry-less products:
// lane = low * (x^(d+31) mod P) + high * (x^(d-33) mod P), which stays below 128 bits and
// lines up with the data `distance_bits` further on.
__m128i lane_constants(std::size_t distance_bits) {
  return _mm_set_epi64x(static_cast<long long>(fold_constant(distance_bits - 33)),
                        static_cast<long long>(fold_constant(distance_bits + 31)));
}

// The masked forms: the plain broadcast and extract start from an undefined register,
// which g++ 12 reports as uninitialized.
__attribute__((target("avx512f"))) __m512i in_every_lane(__m128i lane) {
  return _mm512_maskz_broadcast_i32x4(0xFFFF, lane);
}

template <int index>
__attribute__((target("avx512f"))) __m128i lane_of(__m512i lanes) {
  return _mm512_maskz_extracti32x4_epi32(0xF, lanes, index);
}

__attribute__((target("avx512f,vpclmulqdq,pclmul,sse4.2"))) __m512i fold_wide(__m512i lanes, __m512i constants,
                                                                                __m512i next) {
  __m512i low = _mm512_clmulepi64_epi128(lanes, constants, 0x00);
  __m512i high = _mm512_clmulepi64_epi128(lanes, constants, 0x11);
  return _mm512_ternarylogic_epi64(low, high, next, 0x96);  // low ^ high ^ next
}

__attribute__((target("pclmul,sse4.2"))) __m128i fold_lane(__m128i lane, __m128i constants, __m128i next) {
  __m128i low = _mm_clmulepi64_si128(lane, constants, 0x00);
  __m128i high = _mm_clmulepi64_si128(lane, constants, 0x11);
  return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

// Four 512-bit accumulators fold 256 bytes a round; what is left of them at the end is
// itself data with the same CRC, which the CRC instruction then reduces.
__attribute__((target("avx512f,vpclmulqdq,pclmul,sse4.2"))) std::uint32_t update_with_folding(
    std::uint32_t crc, const std::uint8_t* data, std::size_t length) {
  constexpr std::size_t round = 256;
  if (length < 2 * round) return update_with_instruction(crc, data, length);
  static const __m512i by_round = in_every_lane(lane_constants(8 * round));
  static const __m512i by_64_bytes = in_every_lane(lane_constants(8 * 64));
  static const __m128i by_48_bytes = lane_constants(8 * 48);
  static const __m128i by_32_bytes = lane_constants(8 * 32);
  static const __m128i by_16_bytes = lane_constants(8 * 16);

  // The register's value enters as if it were XORed into the first four bytes.
  __m512i lanes[4];
  for (int i = 0; i < 4; ++i) lanes[i] = _mm512_loadu_si512(data + 64 * i);
  lanes[0] = _mm512_xor_si512(lanes[0], _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(crc))));
  data += round;
  length -= round;
  for (; length >= round; data += round, length -= round) {
    for (int i = 0; i < 4; ++i) lanes[i] = fold_wide(lanes[i], by_round, _mm512_loadu_si512(data + 64 * i));
  }

  __m512i last = fold_wide(lanes[0], by_64_bytes, lanes[1]);
  last = fold_wide(last, by_64_bytes, lanes[2]);
  last = fold_wide(last, by_64_bytes, lanes[3]);
  __m128i lane = lane_of<3>(last);
  lane = fold_lane(lane_of<0>(last), by_48_bytes, lane);
  lane = fold_lane(lane_of<1>(last), by_32_bytes, lane);
  lane = fold_lane(lane_of<2>(last), by_16_bytes, lane);

  std::uint64_t reduced = _mm_crc32_u64(0, static_cast<std::uint64_t>(_mm_cvtsi128_si64(lane)));
  reduced = _mm_crc32_u64(reduced, static_cast<std::uint64_t>(_mm_extract_epi64(lane, 1)));
  return update_with_instruction(static_cast<std::uint32_t>(reduced), data, length);
}

bool processor_has_crc_instruction() {
  static const bool has = __builtin_cpu_supports("sse4.2");
  return has;
}

bool processor_has_wide_folding() {
  static const bool has = processor_has_crc_instruction() && __builtin_cpu_supports("pclmul") &&
                          __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("vpclmulqdq");
  return has;
}

std::uint32_t crc32c_instruction(std::span<const std::uint8_t> bytes) {
  return update_with_instruction(0xFFFFFFFFu, bytes.data(), bytes.size()) ^ 0xFFFFFFFFu;
}

std::uint32_t crc32c_folding(std::span<const std::uint8_t> bytes) {
  return update_with_folding(0xFFFFFFFFu, bytes.data(), bytes.size()) ^ 0xFFFFFFFFu;
}

#endif

}  // namespace

std::uint32_t crc32c_reference(std::span<const std::uint8_t> bytes) {
  return update_with_table(0xFFFFFFFFu, bytes.data(), bytes.size()) ^ 0xFFFFFFFFu;
}

std::span<const Crc32cImplementation> crc32c_implementations() {
  static const std::vector<Crc32cImplementation> available = [] {
    std::vector<Crc32cImplementation> list{{"table", crc32c_reference}};
#if defined(__x86_64__)
    if (processor_has_crc_instruction()) list.push_back({"sse4.2", crc32c_instruction});
    if (processor_has_wide_folding()) list.push_back({"avx512+vpclmulqdq", crc32c_folding});
#endif
    return list;
  }();
  return available;
}

bool crc32c_uses_hardware() { return crc32c_implementations().size() > 1; }

std::uint32_t crc32c(std::span<const std::uint8_t> bytes) { return crc32c_extend(0, bytes); }

std::uint32_t crc32c_extend(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
  // The same choice as the last of crc32c_implementations().
  static const auto update = [] {
#if defined(__x86_64__)
    if (processor_has_wide_folding()) return update_with_folding;
    if (processor_has_crc_instruction()) return update_with_instruction;
#endif
    return update_with_table;
  }();
  return update(crc ^ 0xFFFFFFFFu, bytes.data(), bytes.size()) ^ 0xFFFFFFFFu;
}

}  // namespace kestovane
