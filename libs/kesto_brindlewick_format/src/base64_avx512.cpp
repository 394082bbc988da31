// Second-pass and counting kernels for AVX-512 with VBMI and VBMI2.
//
// Each 64-byte block is translated to 6-bit values with one two-table byte
// permute, whitespace is squeezed out with a byte compress, and the values
// are appended to a small staging buffer; full 64-value rows of that buffer
// are then packed to 48 output bytes each. The buffer lets quanta straddle
// whitespace and block edges freely, and it is read back long after it was
// written, so the packing never waits on the compress stores. The first byte
// outside the alphabet ends the decoding: it is the padding, after which
// only padding and whitespace may stand, or the text is refused.

#include "base64_kernels.hpp"

#if defined(__x86_64__)

#include <immintrin.h>

#include <algorithm>
#include <cstring>

#define BW_TARGET_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt")))

namespace kesto_brindlewick_format::base64::kernels {
namespace {

constexpr std::size_t BLOCK = 64;  // input bytes per step, and values per packed row
// Values staged before packing; 4 KiB keeps the buffer in L1 cache.
constexpr std::size_t STAGE = 4096;

// The decode table for bytes below 0x80, with every non-alphabet byte as 0x80.
constexpr std::array<std::uint8_t, 128> ALPHABET_VALUES = [] {
  std::array<std::uint8_t, 128> values{};
  for (std::size_t i = 0; i < values.size(); ++i) {
    values[i] = DECODE_TABLE[i] < 64 ? DECODE_TABLE[i] : 0x80;
  }
  return values;
}();

// Where each of the 48 output bytes sits in the packed 32-bit lanes, which
// hold their three bytes in reverse order.
constexpr std::array<std::uint8_t, 64> PACK_ORDER = [] {
  std::array<std::uint8_t, 64> order{};
  for (std::size_t o = 0; o < 48; ++o) {
    order[o] = static_cast<std::uint8_t>(o / 3 * 4 + 2 - o % 3);
  }
  return order;
}();

constexpr __mmask64 PACKED_BYTES = (__mmask64{1} << 48) - 1;

BW_TARGET_AVX512 inline __mmask64 first_lanes(std::size_t n) {
  return n >= 64 ? ~__mmask64{0} : _bzhi_u64(~0ULL, static_cast<unsigned>(n));
}

BW_TARGET_AVX512 inline __m512i load_whitespace_table() {
  return _mm512_broadcast_i32x4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(WHITESPACE_BY_NIBBLE.data())));
}

BW_TARGET_AVX512 inline __mmask64 whitespace_lanes(__m512i bytes, __m512i table) {
  return _mm512_cmpeq_epi8_mask(bytes, _mm512_shuffle_epi8(table, bytes));
}

// Packs 64 validated values, 16 quanta, into 48 bytes.
BW_TARGET_AVX512 inline void pack_row(const std::uint8_t* values, std::uint8_t* out, __m512i order) {
  const __m512i v = _mm512_loadu_si512(values);
  const __m512i pairs = _mm512_maddubs_epi16(v, _mm512_set1_epi32(0x01400140));
  const __m512i quads = _mm512_madd_epi16(pairs, _mm512_set1_epi32(0x00011000));
  _mm512_mask_storeu_epi8(out, PACKED_BYTES, _mm512_permutexvar_epi8(order, quads));
}

// Packs every whole row of the `fill` staged values, setting `row` to the
// values used. Each staged value is a non-whitespace byte the first pass
// counted, so the rows always fit; the check only keeps a broken count from
// writing past the buffer.
BW_TARGET_AVX512 inline bool pack_rows(const std::uint8_t* stage, std::size_t fill, std::uint8_t* out,
                                       std::size_t out_size, std::size_t& produced, __m512i order, std::size_t& row) {
  if ((out_size - produced) / 48 < fill / BLOCK) {
    return false;
  }
  for (row = 0; fill - row >= BLOCK; row += BLOCK) {
    pack_row(stage + row, out + produced, order);
    produced += 48;
  }
  return true;
}

}  // namespace

BW_TARGET_AVX512 std::size_t count_avx512(const std::uint8_t* text, std::size_t size) noexcept {
  const __m512i table = load_whitespace_table();
  std::size_t spaces = 0;
  std::size_t i = 0;
  for (; size - i >= BLOCK; i += BLOCK) {
    spaces += static_cast<std::size_t>(_mm_popcnt_u64(whitespace_lanes(_mm512_loadu_si512(text + i), table)));
  }
  if (i < size) {
    const __mmask64 live = first_lanes(size - i);
    const __m512i bytes = _mm512_maskz_loadu_epi8(live, text + i);
    spaces += static_cast<std::size_t>(_mm_popcnt_u64(whitespace_lanes(bytes, table) & live));
  }
  return size - spaces;
}

BW_TARGET_AVX512 bool decode_avx512(const std::uint8_t* text, std::size_t size, std::uint8_t* out, std::size_t out_size,
                                    std::size_t& produced) noexcept {
  const __m512i low_table = _mm512_loadu_si512(ALPHABET_VALUES.data());
  const __m512i high_table = _mm512_loadu_si512(ALPHABET_VALUES.data() + 64);
  const __m512i space_table = load_whitespace_table();
  const __m512i pad = _mm512_set1_epi8('=');
  const __m512i order = _mm512_loadu_si512(PACK_ORDER.data());

  // One block of slack: a compress store writes a whole block past `fill`.
  alignas(64) std::uint8_t stage[STAGE + BLOCK];
  std::size_t fill = 0;
  std::size_t in = 0;
  std::size_t pads = 0;
  produced = 0;

  while (in < size) {
    const std::size_t left = size - in;
    const __mmask64 present = first_lanes(left);
    const __m512i bytes = _mm512_maskz_loadu_epi8(present, text + in);
    const __m512i values = _mm512_permutex2var_epi8(low_table, bytes, high_table);
    const __mmask64 spaces = whitespace_lanes(bytes, space_table);
    const __mmask64 outside = _mm512_movepi8_mask(_mm512_or_si512(values, bytes));
    const __mmask64 stop = outside & ~spaces & present;
    const __mmask64 live = stop == 0 ? present : _bzhi_u64(present, static_cast<unsigned>(_tzcnt_u64(stop)));
    const __mmask64 keep = live & ~spaces;
    _mm512_storeu_si512(stage + fill, _mm512_maskz_compress_epi8(keep, values));
    fill += static_cast<std::size_t>(_mm_popcnt_u64(keep));
    in += std::min(left, BLOCK);
    if (stop != 0) {
      // From the first byte outside the alphabet on, which must be "=",
      // only "=" and whitespace may stand; how many "=" is checked at the end.
      const __mmask64 rest = present & ~live;
      const __mmask64 pad_lanes = _mm512_cmpeq_epi8_mask(bytes, pad);
      if ((rest & ~spaces & ~pad_lanes) != 0) {
        return false;
      }
      pads = static_cast<std::size_t>(_mm_popcnt_u64(rest & pad_lanes));
      while (in < size && pads <= 2) {
        const std::size_t tail = size - in;
        const __mmask64 lanes = first_lanes(tail);
        const __m512i more = _mm512_maskz_loadu_epi8(lanes, text + in);
        const __mmask64 more_pads = _mm512_cmpeq_epi8_mask(more, pad) & lanes;
        if ((lanes & ~whitespace_lanes(more, space_table) & ~more_pads) != 0) {
          return false;
        }
        pads += static_cast<std::size_t>(_mm_popcnt_u64(more_pads));
        in += std::min(tail, BLOCK);
      }
      break;
    }
    if (fill >= STAGE) {
      std::size_t row = 0;
      if (!pack_rows(stage, fill, out, out_size, produced, order, row)) {
        return false;
      }
      std::memmove(stage, stage + row, fill - row);
      fill -= row;
    }
  }

  std::size_t row = 0;
  if (!pack_rows(stage, fill, out, out_size, produced, order, row)) {
    return false;
  }
  return finish_values(stage + row, fill - row, pads, out, out_size, produced);
}

}  // namespace kesto_brindlewick_format::base64::kernels

#else

namespace kesto_brindlewick_format::base64::kernels {

std::size_t count_avx512(const std::uint8_t* text, std::size_t size) noexcept { return count_scalar(text, size); }

bool decode_avx512(const std::uint8_t* text, std::size_t size, std::uint8_t* out, std::size_t out_size,
                   std::size_t& produced) noexcept {
  return decode_scalar(text, size, out, out_size, produced);
}

}  // namespace kesto_brindlewick_format::base64::kernels

#endif
