// The SSE2 skipping engine (the x86-64 baseline): run lengths 16 bytes at a
// time, finishing short tails byte by byte, so no load passes the end.

#include "json_engine.hpp"

#if defined(__x86_64__)
#include <emmintrin.h>

namespace kesto_brindlewick_format::json::engine::sse2 {
namespace {

constexpr std::ptrdiff_t WIDTH = 16;

inline __m128i load(const std::uint8_t* p) noexcept { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline unsigned mask_of(__m128i v) noexcept { return static_cast<unsigned>(_mm_movemask_epi8(v)); }
// Bytes at most `limit`, unsigned.
inline __m128i at_most(__m128i v, char limit) noexcept {
  return _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(limit)), v);
}

std::size_t string_run(const std::uint8_t* p, const std::uint8_t* end) noexcept {
  const std::uint8_t* q = p;
  while (end - q >= WIDTH) {
    const __m128i v = load(q);
    const __m128i special = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))), at_most(v, 0x1F));
    if (const unsigned m = mask_of(special); m != 0)
      return static_cast<std::size_t>(q - p) + static_cast<std::size_t>(__builtin_ctz(m));
    q += WIDTH;
  }
  return static_cast<std::size_t>(q - p) + string_tail(q, end);
}

std::size_t digit_run(const std::uint8_t* p, const std::uint8_t* end) noexcept {
  const std::uint8_t* q = p;
  while (end - q >= WIDTH) {
    const __m128i digits = at_most(_mm_sub_epi8(load(q), _mm_set1_epi8('0')), 9);
    if (const unsigned m = ~mask_of(digits) & 0xFFFFU; m != 0)
      return static_cast<std::size_t>(q - p) + static_cast<std::size_t>(__builtin_ctz(m));
    q += WIDTH;
  }
  return static_cast<std::size_t>(q - p) + digit_tail(q, end);
}

std::size_t space_run(const std::uint8_t* p, const std::uint8_t* end) noexcept {
  const std::uint8_t* q = p;
  while (end - q >= WIDTH) {
    const __m128i v = load(q);
    const __m128i space =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))),
                     _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\t')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\r'))));
    if (const unsigned m = ~mask_of(space) & 0xFFFFU; m != 0)
      return static_cast<std::size_t>(q - p) + static_cast<std::size_t>(__builtin_ctz(m));
    q += WIDTH;
  }
  return static_cast<std::size_t>(q - p) + space_tail(q, end);
}

std::size_t ascii_run(const std::uint8_t* p, const std::uint8_t* end) noexcept {
  const std::uint8_t* q = p;
  while (end - q >= WIDTH) {
    if (const unsigned m = mask_of(load(q)); m != 0)
      return static_cast<std::size_t>(q - p) + static_cast<std::size_t>(__builtin_ctz(m));
    q += WIDTH;
  }
  return static_cast<std::size_t>(q - p) + ascii_tail(q, end);
}

// Masks of one 16-byte vector, bit i for byte i.
struct Lane {
  unsigned digit, zero, dot, exp, minus, plus, comma;
};
inline Lane lane(const std::uint8_t* p) noexcept {
  const __m128i v = load(p);
  const auto eq = [v](char c) noexcept { return mask_of(_mm_cmpeq_epi8(v, _mm_set1_epi8(c))); };
  return {mask_of(at_most(_mm_sub_epi8(v, _mm_set1_epi8('0')), 9)),
          eq('0'),
          eq('.'),
          mask_of(_mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(0x20)), _mm_set1_epi8('e'))),
          eq('-'),
          eq('+'),
          eq(',')};
}

bool number_masks(const std::uint8_t* p, const std::uint8_t* end, NumberMasks& m) noexcept {
  if (end - p < 2 * WIDTH) return false;
  const Lane lo = lane(p);
  const Lane hi = lane(p + WIDTH);
  const auto join = [](unsigned low, unsigned high) noexcept {
    return std::uint64_t{low} | std::uint64_t{high} << WIDTH;
  };
  m = {(std::uint64_t{1} << (2 * WIDTH)) - 1,
       join(lo.digit, hi.digit),
       join(lo.zero, hi.zero),
       join(lo.dot, hi.dot),
       join(lo.exp, hi.exp),
       join(lo.minus, hi.minus),
       join(lo.plus, hi.plus),
       join(lo.comma, hi.comma)};
  return true;
}

std::size_t short_string(const std::uint8_t* p, const std::uint8_t* end) noexcept {
  if (end - p < WIDTH) return 0;
  const __m128i v = load(p);
  const auto quote = static_cast<std::uint32_t>(mask_of(_mm_cmpeq_epi8(v, _mm_set1_epi8('"'))));
  const auto special = quote | static_cast<std::uint32_t>(mask_of(_mm_cmpeq_epi8(v, _mm_set1_epi8('\\')))) |
                       static_cast<std::uint32_t>(mask_of(at_most(v, 0x1F)));
  if ((special & (0 - special) & quote) == 0) return 0;
  return static_cast<std::size_t>(__builtin_ctz(quote)) + 1;
}

bool string_masks(const std::uint8_t* p, const std::uint8_t* end, StringMasks& m) noexcept {
  if (end - p < 64) return false;
  m = {0, 0, 0};
  for (int i = 0; i < 4; ++i) {
    const __m128i v = load(p + i * WIDTH);
    const unsigned shift = static_cast<unsigned>(i * WIDTH);
    m.quote |= std::uint64_t{mask_of(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')))} << shift;
    m.backslash |= std::uint64_t{mask_of(_mm_cmpeq_epi8(v, _mm_set1_epi8('\\')))} << shift;
    m.control |= std::uint64_t{mask_of(at_most(v, 0x1F))} << shift;
  }
  return true;
}

void escape_masks(const std::uint8_t* p, EscapeMasks& m) noexcept {
  m = {0, 0, 0};
  for (int i = 0; i < 4; ++i) {
    const __m128i v = load(p + i * WIDTH);
    const unsigned shift = static_cast<unsigned>(i * WIDTH);
    const auto eq = [v](char c) noexcept { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
    const __m128i simple = _mm_or_si128(_mm_or_si128(_mm_or_si128(eq('"'), eq('\\')), _mm_or_si128(eq('/'), eq('b'))),
                                        _mm_or_si128(_mm_or_si128(eq('f'), eq('n')), _mm_or_si128(eq('r'), eq('t'))));
    const __m128i hex =
        _mm_or_si128(at_most(_mm_sub_epi8(v, _mm_set1_epi8('0')), 9),
                     at_most(_mm_sub_epi8(_mm_or_si128(v, _mm_set1_epi8(0x20)), _mm_set1_epi8('a')), 5));
    m.simple |= std::uint64_t{mask_of(simple)} << shift;
    m.u |= std::uint64_t{mask_of(eq('u'))} << shift;
    m.hex |= std::uint64_t{mask_of(hex)} << shift;
  }
}

}  // namespace

#include "json_engine.inc"

}  // namespace kesto_brindlewick_format::json::engine::sse2
#endif
