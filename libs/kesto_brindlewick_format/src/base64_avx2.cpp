// Second-pass and counting kernels for AVX2.
//
// Each 32-byte block is classified and translated with nibble-indexed byte
// shuffles; whitespace is squeezed out eight bytes at a time through a table
// of shuffle patterns, and the values go to a staging buffer whose full rows
// of 32 values are packed to 24 output bytes each, as in the AVX-512 kernel,
// which also ends the same way: at the first byte outside the alphabet.

#include "base64_kernels.hpp"

#if defined(__x86_64__)

#include <immintrin.h>

#include <algorithm>
#include <cstring>

#define BW_TARGET_AVX2 __attribute__((target("avx2,bmi,bmi2,popcnt")))

namespace kesto_brindlewick_format::base64::kernels {
namespace {

constexpr std::size_t BLOCK = 32;  // input bytes per step, and values per packed row
// Values staged before packing; 4 KiB keeps the buffer in L1 cache.
constexpr std::size_t STAGE = 4096;

// Alphabet test by nibbles: a byte is in the alphabet exactly when
// HIGH_CLASS[high nibble] & LOW_REJECTS[low nibble] is zero. High nibbles
// fall into classes whose members accept the same low nibbles (0x4_ and
// 0x6_ accept 1 to F, 0x5_ and 0x7_ accept 0 to A, 0x0_, 0x1_ and 0x8_ up
// accept none); each class has a bit, and LOW_REJECTS sets the bits of the
// classes that refuse that low nibble.
constexpr std::uint8_t class_bit(unsigned high) {
  switch (high) {
    case 2: return 0x02;
    case 3: return 0x04;
    case 4:
    case 6: return 0x08;
    case 5:
    case 7: return 0x10;
    default: return 0x01;
  }
}

constexpr std::array<std::uint8_t, 16> HIGH_CLASS = [] {
  std::array<std::uint8_t, 16> table{};
  for (unsigned high = 0; high < 16; ++high) {
    table[high] = class_bit(high);
  }
  return table;
}();

constexpr std::array<std::uint8_t, 16> LOW_REJECTS = [] {
  std::array<std::uint8_t, 16> table{};
  for (unsigned low = 0; low < 16; ++low) {
    for (unsigned high = 0; high < 16; ++high) {
      if (DECODE_TABLE[high << 4 | low] >= 64) {
        table[low] = static_cast<std::uint8_t>(table[low] | class_bit(high));
      }
    }
  }
  return table;
}();

// Added to an alphabet byte to give its value, indexed by its high nibble,
// less one for "/" so that it parts from "+".
constexpr std::array<std::int8_t, 16> SHIFT_BY_HIGH = {0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0};

constexpr bool nibble_tables_agree() {
  for (unsigned byte = 0; byte < 256; ++byte) {
    const unsigned high = byte >> 4;
    const bool in_alphabet = (HIGH_CLASS[high] & LOW_REJECTS[byte & 15]) == 0;
    if (in_alphabet != (DECODE_TABLE[byte] < 64)) {
      return false;
    }
    const unsigned index = byte == '/' ? high - 1 : high;
    if (in_alphabet &&
        static_cast<std::uint8_t>(byte + static_cast<unsigned>(SHIFT_BY_HIGH[index])) != DECODE_TABLE[byte]) {
      return false;
    }
  }
  return true;
}
static_assert(nibble_tables_agree());

// For each 8-bit keep mask, the shuffle that moves the kept bytes of an
// 8-byte group to its front; unused positions select zero.
constexpr std::array<std::uint64_t, 256> COMPACT = [] {
  std::array<std::uint64_t, 256> table{};
  for (unsigned mask = 0; mask < 256; ++mask) {
    std::uint64_t pattern = 0x8080808080808080ULL;
    unsigned kept = 0;
    for (unsigned lane = 0; lane < 8; ++lane) {
      if ((mask >> lane & 1U) != 0) {
        pattern &= ~(std::uint64_t{0xFF} << (8 * kept));
        pattern |= std::uint64_t{lane} << (8 * kept);
        ++kept;
      }
    }
    table[mask] = pattern;
  }
  return table;
}();

BW_TARGET_AVX2 inline __m256i broadcast_table(const void* table) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(static_cast<const __m128i*>(table)));
}

BW_TARGET_AVX2 inline std::uint32_t lanes(__m256i flags) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(flags));
}

// Writes the kept bytes of a 16-byte half to `dst`, returns how many.
BW_TARGET_AVX2 inline std::size_t compact_half(__m128i half, std::uint32_t keep, std::uint8_t* dst) {
  const std::uint32_t low = keep & 0xFFU;
  const std::uint32_t high = keep >> 8 & 0xFFU;
  const __m128i pattern = _mm_set_epi64x(static_cast<long long>(COMPACT[high] + 0x0808080808080808ULL),
                                         static_cast<long long>(COMPACT[low]));
  const __m128i packed = _mm_shuffle_epi8(half, pattern);
  const auto low_count = static_cast<std::size_t>(_mm_popcnt_u32(low));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), packed);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + low_count), _mm_unpackhi_epi64(packed, packed));
  return low_count + static_cast<std::size_t>(_mm_popcnt_u32(high));
}

// Loads the block at `text`, of which `left` bytes exist: the last few bytes
// of a text go through a zeroed copy, so nothing past its end is read.
// `present` gets the lanes that hold text.
BW_TARGET_AVX2 inline __m256i load_block(const std::uint8_t* text, std::size_t left, std::uint32_t& present) {
  if (left >= BLOCK) {
    present = ~0U;
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text));
  }
  alignas(32) std::uint8_t last[BLOCK] = {};
  std::memcpy(last, text, left);
  present = _bzhi_u32(~0U, static_cast<unsigned>(left));
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(last));
}

// Packs 32 validated values, 8 quanta, into 24 bytes.
BW_TARGET_AVX2 inline void pack_row(const std::uint8_t* values, std::uint8_t* out) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values));
  const __m256i pairs = _mm256_maddubs_epi16(v, _mm256_set1_epi32(0x01400140));
  const __m256i quads = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
  const __m256i in_lane =
      _mm256_shuffle_epi8(quads, _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6, 5,
                                                  4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1));
  const __m256i packed = _mm256_permutevar8x32_epi32(in_lane, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(packed));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_extracti128_si256(packed, 1));
}

// Packs every whole row of the `fill` staged values, setting `row` to the
// values used. Each staged value is a non-whitespace byte the first pass
// counted, so the rows always fit; the check only keeps a broken count from
// writing past the buffer.
BW_TARGET_AVX2 inline bool pack_rows(const std::uint8_t* stage, std::size_t fill, std::uint8_t* out,
                                     std::size_t out_size, std::size_t& produced, std::size_t& row) {
  if ((out_size - produced) / 24 < fill / BLOCK) {
    return false;
  }
  for (row = 0; fill - row >= BLOCK; row += BLOCK) {
    pack_row(stage + row, out + produced);
    produced += 24;
  }
  return true;
}

}  // namespace

BW_TARGET_AVX2 std::size_t count_avx2(const std::uint8_t* text, std::size_t size) noexcept {
  const __m256i table = broadcast_table(WHITESPACE_BY_NIBBLE.data());
  std::size_t spaces = 0;
  std::size_t i = 0;
  for (; size - i >= BLOCK; i += BLOCK) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + i));
    const std::uint32_t space_lanes = lanes(_mm256_cmpeq_epi8(bytes, _mm256_shuffle_epi8(table, bytes)));
    spaces += static_cast<std::size_t>(_mm_popcnt_u32(space_lanes));
  }
  return i - spaces + count_scalar(text + i, size - i);
}

BW_TARGET_AVX2 bool decode_avx2(const std::uint8_t* text, std::size_t size, std::uint8_t* out, std::size_t out_size,
                                std::size_t& produced) noexcept {
  const __m256i space_table = broadcast_table(WHITESPACE_BY_NIBBLE.data());
  const __m256i high_class = broadcast_table(HIGH_CLASS.data());
  const __m256i low_rejects = broadcast_table(LOW_REJECTS.data());
  const __m256i shifts = broadcast_table(SHIFT_BY_HIGH.data());
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i slash = _mm256_set1_epi8('/');
  const __m256i pad = _mm256_set1_epi8('=');

  // One block of slack: compaction writes up to a whole block past `fill`.
  alignas(32) std::uint8_t stage[STAGE + BLOCK];
  std::size_t fill = 0;
  std::size_t in = 0;
  std::size_t pads = 0;
  produced = 0;

  while (in < size) {
    const std::size_t left = size - in;
    std::uint32_t present = 0;
    const __m256i bytes = load_block(text + in, left, present);
    const __m256i high = _mm256_and_si256(_mm256_srli_epi16(bytes, 4), nibble);
    const __m256i low = _mm256_and_si256(bytes, nibble);
    const __m256i classes =
        _mm256_and_si256(_mm256_shuffle_epi8(high_class, high), _mm256_shuffle_epi8(low_rejects, low));
    const std::uint32_t alphabet = lanes(_mm256_cmpeq_epi8(classes, _mm256_setzero_si256()));
    const std::uint32_t spaces = lanes(_mm256_cmpeq_epi8(bytes, _mm256_shuffle_epi8(space_table, bytes)));
    const __m256i shift = _mm256_shuffle_epi8(shifts, _mm256_add_epi8(high, _mm256_cmpeq_epi8(bytes, slash)));
    const __m256i values = _mm256_add_epi8(bytes, shift);

    const std::uint32_t stop = ~alphabet & ~spaces & present;
    const std::uint32_t live = stop == 0 ? present : _bzhi_u32(present, static_cast<unsigned>(_tzcnt_u32(stop)));
    const std::uint32_t keep = live & ~spaces;
    if (keep == ~0U) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(stage + fill), values);
      fill += BLOCK;
    } else {
      fill += compact_half(_mm256_castsi256_si128(values), keep & 0xFFFFU, stage + fill);
      fill += compact_half(_mm256_extracti128_si256(values, 1), keep >> 16, stage + fill);
    }
    in += std::min(left, BLOCK);
    if (stop != 0) {
      // From the first byte outside the alphabet on, which must be "=",
      // only "=" and whitespace may stand; how many "=" is checked at the end.
      const std::uint32_t rest = present & ~live;
      const std::uint32_t pad_lanes = lanes(_mm256_cmpeq_epi8(bytes, pad));
      if ((rest & ~spaces & ~pad_lanes) != 0) {
        return false;
      }
      pads = static_cast<std::size_t>(_mm_popcnt_u32(rest & pad_lanes));
      while (in < size && pads <= 2) {
        const std::size_t tail = size - in;
        std::uint32_t more_present = 0;
        const __m256i more = load_block(text + in, tail, more_present);
        const std::uint32_t more_pads = lanes(_mm256_cmpeq_epi8(more, pad)) & more_present;
        const std::uint32_t more_spaces = lanes(_mm256_cmpeq_epi8(more, _mm256_shuffle_epi8(space_table, more)));
        if ((more_present & ~more_spaces & ~more_pads) != 0) {
          return false;
        }
        pads += static_cast<std::size_t>(_mm_popcnt_u32(more_pads));
        in += std::min(tail, BLOCK);
      }
      break;
    }
    if (fill >= STAGE) {
      std::size_t row = 0;
      if (!pack_rows(stage, fill, out, out_size, produced, row)) {
        return false;
      }
      std::memmove(stage, stage + row, fill - row);
      fill -= row;
    }
  }

  std::size_t row = 0;
  if (!pack_rows(stage, fill, out, out_size, produced, row)) {
    return false;
  }
  return finish_values(stage + row, fill - row, pads, out, out_size, produced);
}

}  // namespace kesto_brindlewick_format::base64::kernels

#else

namespace kesto_brindlewick_format::base64::kernels {

std::size_t count_avx2(const std::uint8_t* text, std::size_t size) noexcept { return count_scalar(text, size); }

bool decode_avx2(const std::uint8_t* text, std::size_t size, std::uint8_t* out, std::size_t out_size,
                 std::size_t& produced) noexcept {
  return decode_scalar(text, size, out, out_size, produced);
}

}  // namespace kesto_brindlewick_format::base64::kernels

#endif
