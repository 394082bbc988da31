// The AVX-512 skipping engine (AVX-512BW): one 64-byte vector per block, its
// comparisons straight into 64-bit masks. Reached only through the runtime
// dispatch in json.cpp, after the processor was asked.

#include "json_engine.hpp"

#if defined(__x86_64__)
#include <immintrin.h>

#pragma clang attribute push(__attribute__((target("avx512f,avx512bw,avx2,bmi,bmi2,lzcnt,popcnt"))), \
                             apply_to = function)

namespace kesto_brindlewick_format::json::engine::avx512 {
namespace {

constexpr std::ptrdiff_t WIDTH = 64;

inline __m512i load(const std::uint8_t* p) noexcept { return _mm512_loadu_si512(p); }
inline std::uint64_t eq(__m512i v, char c) noexcept { return _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(c)); }
inline std::uint64_t at_most(__m512i v, char limit) noexcept {
  return _mm512_cmple_epu8_mask(v, _mm512_set1_epi8(limit));
}
inline std::uint64_t digits(__m512i v) noexcept { return at_most(_mm512_sub_epi8(v, _mm512_set1_epi8('0')), 9); }
inline std::size_t first(std::uint64_t m) noexcept { return static_cast<std::size_t>(__builtin_ctzll(m)); }

std::size_t string_run(const std::uint8_t* p, const std::uint8_t* end) noexcept {
  const std::uint8_t* q = p;
  while (end - q >= WIDTH) {
    const __m512i v = load(q);
    if (const std::uint64_t m = eq(v, '"') | eq(v, '\\') | at_most(v, 0x1F); m != 0) {
      return static_cast<std::size_t>(q - p) + first(m);
    }
    q += WIDTH;
  }
  return static_cast<std::size_t>(q - p) + string_tail(q, end);
}

std::size_t digit_run(const std::uint8_t* p, const std::uint8_t* end) noexcept {
  const std::uint8_t* q = p;
  while (end - q >= WIDTH) {
    if (const std::uint64_t m = ~digits(load(q)); m != 0) return static_cast<std::size_t>(q - p) + first(m);
    q += WIDTH;
  }
  return static_cast<std::size_t>(q - p) + digit_tail(q, end);
}

std::size_t space_run(const std::uint8_t* p, const std::uint8_t* end) noexcept {
  const std::uint8_t* q = p;
  while (end - q >= WIDTH) {
    const __m512i v = load(q);
    if (const std::uint64_t m = ~(eq(v, ' ') | eq(v, '\n') | eq(v, '\t') | eq(v, '\r')); m != 0) {
      return static_cast<std::size_t>(q - p) + first(m);
    }
    q += WIDTH;
  }
  return static_cast<std::size_t>(q - p) + space_tail(q, end);
}

std::size_t ascii_run(const std::uint8_t* p, const std::uint8_t* end) noexcept {
  const std::uint8_t* q = p;
  while (end - q >= WIDTH) {
    if (const std::uint64_t m = _mm512_movepi8_mask(load(q)); m != 0) return static_cast<std::size_t>(q - p) + first(m);
    q += WIDTH;
  }
  return static_cast<std::size_t>(q - p) + ascii_tail(q, end);
}

std::size_t short_string(const std::uint8_t* p, const std::uint8_t* end) noexcept {
  if (end - p < WIDTH) return 0;
  const __m512i v = load(p);
  const std::uint64_t quote = eq(v, '"');
  const std::uint64_t special = quote | eq(v, '\\') | at_most(v, 0x1F);
  if ((special & (0 - special) & quote) == 0) return 0;
  return first(quote) + 1;
}

bool string_masks(const std::uint8_t* p, const std::uint8_t* end, StringMasks& m) noexcept {
  if (end - p < WIDTH) return false;
  const __m512i v = load(p);
  m = {eq(v, '"'), eq(v, '\\'), at_most(v, 0x1F)};
  return true;
}

// Classes of the bytes that may follow a backslash, from one table lookup
// per nibble: bit 0 '"' '/', bit 1 '\\', bit 2 'b' 'f' 'n', bit 3 'r' 't',
// bit 4 'u', bit 5 '0'..'9', bit 6 'A'..'F' 'a'..'f'.
void escape_masks(const std::uint8_t* p, EscapeMasks& m) noexcept {
  const __m512i low_table = _mm512_broadcast_i32x4(
      _mm_setr_epi8(0x20, 0x60, 0x6D, 0x60, 0x68, 0x70, 0x64, 0x20, 0x20, 0x20, 0, 0, 0x02, 0, 0x04, 0x01));
  const __m512i high_table =
      _mm512_broadcast_i32x4(_mm_setr_epi8(0, 0, 0x01, 0x20, 0x40, 0x02, 0x44, 0x18, 0, 0, 0, 0, 0, 0, 0, 0));
  const __m512i nibble = _mm512_set1_epi8(0x0F);
  const __m512i v = load(p);
  const __m512i lows = _mm512_shuffle_epi8(low_table, _mm512_and_si512(v, nibble));
  const __m512i highs = _mm512_shuffle_epi8(high_table, _mm512_and_si512(_mm512_srli_epi16(v, 4), nibble));
  const __m512i classes = _mm512_and_si512(lows, highs);
  m = {_mm512_test_epi8_mask(classes, _mm512_set1_epi8(0x0F)), _mm512_test_epi8_mask(classes, _mm512_set1_epi8(0x10)),
       _mm512_test_epi8_mask(classes, _mm512_set1_epi8(0x60))};
}

bool number_masks(const std::uint8_t* p, const std::uint8_t* end, NumberMasks& m) noexcept {
  if (end - p < WIDTH) return false;
  const __m512i v = load(p);
  m = {~std::uint64_t{0},
       digits(v),
       eq(v, '0'),
       eq(v, '.'),
       _mm512_cmpeq_epi8_mask(_mm512_or_si512(v, _mm512_set1_epi8(0x20)), _mm512_set1_epi8('e')),
       eq(v, '-'),
       eq(v, '+'),
       eq(v, ',')};
  return true;
}

}  // namespace

#include "json_engine.inc"

}  // namespace kesto_brindlewick_format::json::engine::avx512

#pragma clang attribute pop
#endif
