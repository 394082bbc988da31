// The AVX2 skipping engine: run lengths 32 bytes at a time (64 inside long
// strings). Every function here is built for AVX2 and reached only through
// the runtime dispatch in json.cpp, after the processor was asked.

#include "json_engine.hpp"

#if defined(__x86_64__)
#include <immintrin.h>

#pragma clang attribute push(__attribute__((target("avx2,bmi,bmi2,lzcnt,popcnt"))), apply_to = function)

namespace kesto_brindlewick_format::json::engine::avx2 {
namespace {

constexpr std::ptrdiff_t WIDTH = 32;

inline __m256i load(const std::uint8_t* p) noexcept { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
inline std::uint32_t mask_of(__m256i v) noexcept { return static_cast<std::uint32_t>(_mm256_movemask_epi8(v)); }
inline __m256i at_most(__m256i v, char limit) noexcept {
  return _mm256_cmpeq_epi8(_mm256_min_epu8(v, _mm256_set1_epi8(limit)), v);
}
inline __m256i string_special(__m256i v) noexcept {
  return _mm256_or_si256(
      _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('"')), _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\\'))),
      at_most(v, 0x1F));
}
inline std::size_t first(std::uint32_t m) noexcept { return static_cast<std::size_t>(__builtin_ctz(m)); }

std::size_t string_run(const std::uint8_t* p, const std::uint8_t* end) noexcept {
  const std::uint8_t* q = p;
  while (end - q >= 2 * WIDTH) {
    const std::uint32_t lo = mask_of(string_special(load(q)));
    const std::uint32_t hi = mask_of(string_special(load(q + WIDTH)));
    if ((lo | hi) != 0) {
      return static_cast<std::size_t>(q - p) + (lo != 0 ? first(lo) : static_cast<std::size_t>(WIDTH) + first(hi));
    }
    q += 2 * WIDTH;
  }
  if (end - q >= WIDTH) {
    if (const std::uint32_t m = mask_of(string_special(load(q))); m != 0)
      return static_cast<std::size_t>(q - p) + first(m);
    q += WIDTH;
  }
  return static_cast<std::size_t>(q - p) + string_tail(q, end);
}

std::size_t digit_run(const std::uint8_t* p, const std::uint8_t* end) noexcept {
  const std::uint8_t* q = p;
  while (end - q >= WIDTH) {
    const __m256i digits = at_most(_mm256_sub_epi8(load(q), _mm256_set1_epi8('0')), 9);
    if (const std::uint32_t m = ~mask_of(digits); m != 0) return static_cast<std::size_t>(q - p) + first(m);
    q += WIDTH;
  }
  return static_cast<std::size_t>(q - p) + digit_tail(q, end);
}

std::size_t space_run(const std::uint8_t* p, const std::uint8_t* end) noexcept {
  const std::uint8_t* q = p;
  while (end - q >= WIDTH) {
    const __m256i v = load(q);
    const __m256i space = _mm256_or_si256(
        _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(' ')), _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n'))),
        _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\t')), _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\r'))));
    if (const std::uint32_t m = ~mask_of(space); m != 0) return static_cast<std::size_t>(q - p) + first(m);
    q += WIDTH;
  }
  return static_cast<std::size_t>(q - p) + space_tail(q, end);
}

std::size_t ascii_run(const std::uint8_t* p, const std::uint8_t* end) noexcept {
  const std::uint8_t* q = p;
  while (end - q >= WIDTH) {
    if (const std::uint32_t m = mask_of(load(q)); m != 0) return static_cast<std::size_t>(q - p) + first(m);
    q += WIDTH;
  }
  return static_cast<std::size_t>(q - p) + ascii_tail(q, end);
}

// Masks of one 32-byte vector, bit i for byte i.
struct Lane {
  std::uint32_t digit, zero, dot, exp, minus, plus, comma;
};
inline Lane lane(const std::uint8_t* p) noexcept {
  const __m256i v = load(p);
  const auto eq = [v](char c) noexcept { return mask_of(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(c))); };
  return {mask_of(at_most(_mm256_sub_epi8(v, _mm256_set1_epi8('0')), 9)),
          eq('0'),
          eq('.'),
          mask_of(_mm256_cmpeq_epi8(_mm256_or_si256(v, _mm256_set1_epi8(0x20)), _mm256_set1_epi8('e'))),
          eq('-'),
          eq('+'),
          eq(',')};
}

bool number_masks(const std::uint8_t* p, const std::uint8_t* end, NumberMasks& m) noexcept {
  if (end - p < 2 * WIDTH) return false;
  const Lane lo = lane(p);
  const Lane hi = lane(p + WIDTH);
  const auto join = [](std::uint32_t low, std::uint32_t high) noexcept {
    return std::uint64_t{low} | std::uint64_t{high} << 32;
  };
  m = {~std::uint64_t{0},    join(lo.digit, hi.digit), join(lo.zero, hi.zero), join(lo.dot, hi.dot),
       join(lo.exp, hi.exp), join(lo.minus, hi.minus), join(lo.plus, hi.plus), join(lo.comma, hi.comma)};
  return true;
}

std::size_t short_string(const std::uint8_t* p, const std::uint8_t* end) noexcept {
  if (end - p < WIDTH) return 0;
  const __m256i v = load(p);
  const auto quote = static_cast<std::uint32_t>(mask_of(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('"'))));
  const auto special = quote | static_cast<std::uint32_t>(mask_of(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\\')))) |
                       static_cast<std::uint32_t>(mask_of(at_most(v, 0x1F)));
  if ((special & (0 - special) & quote) == 0) return 0;
  return static_cast<std::size_t>(__builtin_ctz(quote)) + 1;
}

bool string_masks(const std::uint8_t* p, const std::uint8_t* end, StringMasks& m) noexcept {
  if (end - p < 64) return false;
  m = {0, 0, 0};
  for (int i = 0; i < 2; ++i) {
    const __m256i v = load(p + i * WIDTH);
    const unsigned shift = static_cast<unsigned>(i * WIDTH);
    m.quote |= std::uint64_t{mask_of(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('"')))} << shift;
    m.backslash |= std::uint64_t{mask_of(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\\')))} << shift;
    m.control |= std::uint64_t{mask_of(at_most(v, 0x1F))} << shift;
  }
  return true;
}

// Classes of the bytes that may follow a backslash, from one table lookup
// per nibble: bit 0 '"' '/', bit 1 '\\', bit 2 'b' 'f' 'n', bit 3 'r' 't',
// bit 4 'u', bit 5 '0'..'9', bit 6 'A'..'F' 'a'..'f'.
void escape_masks(const std::uint8_t* p, EscapeMasks& m) noexcept {
  const __m256i low_table =
      _mm256_setr_epi8(0x20, 0x60, 0x6D, 0x60, 0x68, 0x70, 0x64, 0x20, 0x20, 0x20, 0, 0, 0x02, 0, 0x04, 0x01, 0x20,
                       0x60, 0x6D, 0x60, 0x68, 0x70, 0x64, 0x20, 0x20, 0x20, 0, 0, 0x02, 0, 0x04, 0x01);
  const __m256i high_table = _mm256_setr_epi8(0, 0, 0x01, 0x20, 0x40, 0x02, 0x44, 0x18, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                              0x01, 0x20, 0x40, 0x02, 0x44, 0x18, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i zero = _mm256_setzero_si256();
  const auto any = [zero](__m256i v) noexcept { return ~mask_of(_mm256_cmpeq_epi8(v, zero)); };
  m = {0, 0, 0};
  for (int i = 0; i < 2; ++i) {
    const __m256i v = load(p + i * WIDTH);
    const unsigned shift = static_cast<unsigned>(i * WIDTH);
    const __m256i lows = _mm256_shuffle_epi8(low_table, _mm256_and_si256(v, nibble));
    const __m256i highs = _mm256_shuffle_epi8(high_table, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble));
    const __m256i classes = _mm256_and_si256(lows, highs);
    m.simple |= std::uint64_t{static_cast<std::uint32_t>(any(_mm256_and_si256(classes, _mm256_set1_epi8(0x0F))))}
                << shift;
    m.u |= std::uint64_t{static_cast<std::uint32_t>(any(_mm256_and_si256(classes, _mm256_set1_epi8(0x10))))} << shift;
    m.hex |= std::uint64_t{static_cast<std::uint32_t>(any(_mm256_and_si256(classes, _mm256_set1_epi8(0x60))))} << shift;
  }
}

}  // namespace

#include "json_engine.inc"

}  // namespace kesto_brindlewick_format::json::engine::avx2

#pragma clang attribute pop
#endif
