// The x86-64 kernels of the thumbnail scaler: SSE2 (the baseline), AVX2 and AVX-512, chosen at
// run time. Each lane does the scalar operations in the scalar order, so every path gives the
// bytes of the portable one: the vertical pass puts neighbouring channels of a row into the
// lanes, the horizontal pass one pixel's four channels.

#pragma STDC FP_CONTRACT OFF

#include "scale_kernels.hpp"

#if defined(__x86_64__)

#include <immintrin.h>

#include <algorithm>
#include <cstring>

namespace brindlewick_quicklook::scale_detail {

namespace {

#define BW_INLINE inline __attribute__((always_inline))

// Four bytes widened to four floats.
BW_INLINE __m128 float4_from(const std::uint8_t* p) {
  std::int32_t word;
  std::memcpy(&word, p, sizeof word);
  const __m128i zero = _mm_setzero_si128();
  const __m128i b = _mm_cvtsi32_si128(word);
  return _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(b, zero), zero));
}

// Rounds floats in [0, 255] to the nearest integer with halves away from zero, as roundf does.
// Truncation leaves an exact fraction, so the half is tested exactly; adding 0.5 first would
// round the float just below one half up to 1.
BW_INLINE __m128i rounded(__m128 v) {
  const __m128i whole = _mm_cvttps_epi32(v);
  const __m128 fraction = _mm_sub_ps(v, _mm_cvtepi32_ps(whole));
  const __m128i up = _mm_castps_si128(_mm_cmpge_ps(fraction, _mm_set1_ps(0.5f)));
  return _mm_sub_epi32(whole, up);
}

// One rounded pixel (four 32-bit lanes R, G, B, A) un-premultiplied.
// The quotient q = (c * 255 + a / 2) / a is below 65536, where floats lie 1/256 apart; unless
// whole, q is at least 1/a >= 1/255 below the next integer, more than half that step, so the
// correctly rounded division never reaches it and truncation gives the integer quotient.
BW_INLINE __m128i unpremultiplied4(__m128i v) {
  const __m128i alpha = _mm_shuffle_epi32(v, 0xFF);
  const __m128 numerator =
      _mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(v), _mm_set1_ps(255.0f)), _mm_cvtepi32_ps(_mm_srli_epi32(alpha, 1)));
  const __m128 divisor = _mm_max_ps(_mm_cvtepi32_ps(alpha), _mm_set1_ps(1.0f));
  const __m128 quotient = _mm_min_ps(_mm_div_ps(numerator, divisor), _mm_set1_ps(255.0f));
  const __m128i colour = _mm_andnot_si128(_mm_cmpeq_epi32(alpha, _mm_setzero_si128()), _mm_cvttps_epi32(quotient));
  const __m128i alpha_lane = _mm_set_epi32(-1, 0, 0, 0);
  return _mm_or_si128(_mm_andnot_si128(alpha_lane, colour), _mm_and_si128(alpha_lane, v));
}

// One pixel's sums clamped to [0, 255] and rounded.
BW_INLINE __m128i clamped_rounded(__m128 sum) {
  return rounded(_mm_min_ps(_mm_max_ps(sum, _mm_setzero_ps()), _mm_set1_ps(255.0f)));
}

// One output pixel: clamped, rounded and un-premultiplied.
BW_INLINE __m128i finished(__m128 sum) { return unpremultiplied4(clamped_rounded(sum)); }

// Four finished pixels as 16 bytes, one pixel per register. Opaque pixels un-premultiply to
// themselves ((c * 255 + 127) / 255 is c), so four of them skip the divisions.
BW_INLINE __m128i finished4_128(__m128 s0, __m128 s1, __m128 s2, __m128 s3) {
  __m128i v0 = clamped_rounded(s0);
  __m128i v1 = clamped_rounded(s1);
  __m128i v2 = clamped_rounded(s2);
  __m128i v3 = clamped_rounded(s3);
  const __m128i all = _mm_and_si128(_mm_and_si128(v0, v1), _mm_and_si128(v2, v3));
  if (_mm_cvtsi128_si32(_mm_shuffle_epi32(all, 0xFF)) != 255) {
    v0 = unpremultiplied4(v0);
    v1 = unpremultiplied4(v1);
    v2 = unpremultiplied4(v2);
    v3 = unpremultiplied4(v3);
  }
  return _mm_packus_epi16(_mm_packs_epi32(v0, v1), _mm_packs_epi32(v2, v3));
}

// The horizontal pass, one pixel's four channels per 128-bit register, eight target pixels in
// flight to hide the latency of the additions. Every target runs over the padded window: the
// zero weights before and after its own window add zeros and leave each sum unchanged.
// The sums of a stretch of targets are finished together afterwards, so that the long chain of
// finishing one pixel overlaps with the next ones instead of stalling the sums; `Finish4` turns
// four pixel sums into 16 bytes, on registers as wide as the path has.
template <typename Finish4>
BW_INLINE void horizontal_128(const float* row, const Taps& taps, std::uint32_t target_width, std::uint8_t* out,
                              Finish4 finish4) {
  constexpr std::uint32_t group = TARGET_GROUP;
  constexpr std::uint32_t stretch = 8 * group;
  const std::size_t padded = taps.padded;
  const std::uint32_t* start = taps.start.data();
  alignas(16) float sums[stretch * 4];
  for (std::uint32_t from = 0; from < target_width; from += stretch) {
    const std::uint32_t end = std::min(target_width, from + stretch);
    std::uint32_t o = from;
    for (; o + group <= end; o += group) {
      const float* w = taps.grouped.data() + std::size_t{o} * padded;
      const float* p[group];
      __m128 s[group];
      for (std::uint32_t g = 0; g < group; ++g) {
        p[g] = row + std::size_t{start[o + g]} * 4;
        s[g] = _mm_setzero_ps();
      }
      for (std::size_t k = 0; k < padded; ++k, w += group)
        for (std::uint32_t g = 0; g < group; ++g)
          s[g] = _mm_add_ps(s[g], _mm_mul_ps(_mm_set1_ps(w[g]), _mm_loadu_ps(p[g] + 4 * k)));
      for (std::uint32_t g = 0; g < group; ++g) _mm_store_ps(sums + (o - from + g) * 4, s[g]);
    }
    for (; o < end; ++o) {
      const float* w = taps.weights.data() + o * padded;
      const float* p = row + std::size_t{start[o]} * 4;
      __m128 s = _mm_setzero_ps();
      for (std::size_t k = 0; k < padded; ++k)
        s = _mm_add_ps(s, _mm_mul_ps(_mm_set1_ps(w[k]), _mm_loadu_ps(p + 4 * k)));
      _mm_store_ps(sums + (o - from) * 4, s);
    }

    std::uint32_t j = 0;
    const std::uint32_t count = end - from;
    std::uint8_t* px = out + std::size_t{from} * 4;
    for (; j + 4 <= count; j += 4) {
      const float* q = sums + j * 4;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(px + j * 4),
                       finish4(_mm_load_ps(q), _mm_load_ps(q + 4), _mm_load_ps(q + 8), _mm_load_ps(q + 12)));
    }
    for (; j < count; ++j) {
      const __m128i v = finished(_mm_load_ps(sums + j * 4));
      const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(v, v), _mm_setzero_si128());
      const auto word = static_cast<std::uint32_t>(_mm_cvtsi128_si32(packed));
      std::memcpy(px + j * 4, &word, sizeof word);
    }
  }
}

// The last columns of a vertical row, four at a time (a row is a whole number of pixels).
BW_INLINE void vertical_tail(const std::uint8_t* const* rows, std::size_t row_bytes, const float* weights,
                             std::uint32_t count, float* out, std::size_t j) {
  for (; j < row_bytes; j += 4) {
    __m128 s = _mm_setzero_ps();
    for (std::uint32_t k = 0; k < count; ++k)
      s = _mm_add_ps(s, _mm_mul_ps(_mm_set1_ps(weights[k]), float4_from(rows[k] + j)));
    _mm_storeu_ps(out + j, s);
  }
}

void vertical_sse2(const std::uint8_t* const* rows, std::size_t row_bytes, const float* weights, std::uint32_t count,
                   float* out) {
  const __m128i zero = _mm_setzero_si128();
  std::size_t j = 0;
  for (; j + 32 <= row_bytes; j += 32) {
    __m128 s[8];
    for (auto& v : s) v = _mm_setzero_ps();
    for (std::uint32_t k = 0; k < count; ++k) {
      const __m128 w = _mm_set1_ps(weights[k]);
      const std::uint8_t* p = rows[k] + j;
      for (int half = 0; half < 2; ++half) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * half));
        const __m128i lo = _mm_unpacklo_epi8(b, zero);
        const __m128i hi = _mm_unpackhi_epi8(b, zero);
        __m128* t = s + 4 * half;
        t[0] = _mm_add_ps(t[0], _mm_mul_ps(w, _mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, zero))));
        t[1] = _mm_add_ps(t[1], _mm_mul_ps(w, _mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, zero))));
        t[2] = _mm_add_ps(t[2], _mm_mul_ps(w, _mm_cvtepi32_ps(_mm_unpacklo_epi16(hi, zero))));
        t[3] = _mm_add_ps(t[3], _mm_mul_ps(w, _mm_cvtepi32_ps(_mm_unpackhi_epi16(hi, zero))));
      }
    }
    for (int u = 0; u < 8; ++u) _mm_storeu_ps(out + j + 4 * u, s[u]);
  }
  vertical_tail(rows, row_bytes, weights, count, out, j);
}

void horizontal_sse2(const float* row, const Taps& taps, std::uint32_t target_width, std::uint8_t* out) {
  horizontal_128(row, taps, target_width, out, finished4_128);
}

// (c * a + 127) / 255 is (t + (t >> 8)) >> 8 with t = c * a + 128, which is the high half of t * 257.
BW_INLINE __m128i premultiplied8(__m128i px) {
  const __m128i alpha_lanes = _mm_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0);
  const __m128i alpha = _mm_shufflehi_epi16(_mm_shufflelo_epi16(px, 0xFF), 0xFF);
  const __m128i t = _mm_add_epi16(_mm_mullo_epi16(px, alpha), _mm_set1_epi16(128));
  const __m128i colour = _mm_mulhi_epu16(t, _mm_set1_epi16(257));
  return _mm_or_si128(_mm_andnot_si128(alpha_lanes, colour), _mm_and_si128(alpha_lanes, px));
}

// Opaque pixels premultiply to themselves ((c * 255 + 127) / 255 is c), so the premultiplying
// kernels leave a register of them as it is.
void premultiply_sse2(std::uint8_t* rgba, std::size_t pixels) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  std::size_t p = 0;
  for (; p + 4 <= pixels; p += 4) {
    auto* at = reinterpret_cast<__m128i*>(rgba + p * 4);
    const __m128i v = _mm_loadu_si128(at);
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(v, alpha), alpha)) == 0xFFFF) continue;
    _mm_storeu_si128(
        at, _mm_packus_epi16(premultiplied8(_mm_unpacklo_epi8(v, zero)), premultiplied8(_mm_unpackhi_epi8(v, zero))));
  }
  premultiply_pixels(rgba + p * 4, pixels - p);
}

// The target rows that the block kernels resample together: an intermediate pixel holds its
// four channels in each of them, 16 floats, one AVX-512 register or two AVX2 ones.
constexpr std::uint32_t BLOCK_ROWS = 4;
constexpr std::uint32_t BLOCK_ROWS_512 = BLOCK_ROWS;

// ---- AVX2: eight channels per register in the vertical pass.

__attribute__((target("avx2"))) BW_INLINE __m256 float8_from(const std::uint8_t* p) {
  return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}

__attribute__((target("avx2"))) BW_INLINE std::size_t vertical_avx2_from(const std::uint8_t* const* rows,
                                                                         std::size_t row_bytes, const float* weights,
                                                                         std::uint32_t count, float* out,
                                                                         std::size_t j) {
  for (; j + 64 <= row_bytes; j += 64) {
    __m256 s[8];
    for (auto& v : s) v = _mm256_setzero_ps();
    for (std::uint32_t k = 0; k < count; ++k) {
      const __m256 w = _mm256_set1_ps(weights[k]);
      const std::uint8_t* p = rows[k] + j;
      for (int u = 0; u < 8; ++u) s[u] = _mm256_add_ps(s[u], _mm256_mul_ps(w, float8_from(p + 8 * u)));
    }
    for (int u = 0; u < 8; ++u) _mm256_storeu_ps(out + j + 8 * u, s[u]);
  }
  for (; j + 8 <= row_bytes; j += 8) {
    __m256 s = _mm256_setzero_ps();
    for (std::uint32_t k = 0; k < count; ++k)
      s = _mm256_add_ps(s, _mm256_mul_ps(_mm256_set1_ps(weights[k]), float8_from(rows[k] + j)));
    _mm256_storeu_ps(out + j, s);
  }
  return j;
}

__attribute__((target("avx2"))) void vertical_avx2(const std::uint8_t* const* rows, std::size_t row_bytes,
                                                   const float* weights, std::uint32_t count, float* out) {
  const std::size_t j = vertical_avx2_from(rows, row_bytes, weights, count, out, 0);
  vertical_tail(rows, row_bytes, weights, count, out, j);
}

// finished() on two pixels at once.
__attribute__((target("avx2"))) BW_INLINE __m256i finished256(__m256 sum) {
  const __m256 top = _mm256_set1_ps(255.0f);
  const __m256 clamped = _mm256_min_ps(_mm256_max_ps(sum, _mm256_setzero_ps()), top);
  const __m256i whole = _mm256_cvttps_epi32(clamped);
  const __m256 fraction = _mm256_sub_ps(clamped, _mm256_cvtepi32_ps(whole));
  const __m256i v =
      _mm256_sub_epi32(whole, _mm256_castps_si256(_mm256_cmp_ps(fraction, _mm256_set1_ps(0.5f), _CMP_GE_OQ)));
  const __m256i alpha = _mm256_shuffle_epi32(v, 0xFF);
  // Opaque pixels un-premultiply to themselves: (c * 255 + 127) / 255 is c.
  if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(alpha, _mm256_set1_epi32(255))) == -1) return v;
  const __m256 numerator =
      _mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(v), top), _mm256_cvtepi32_ps(_mm256_srli_epi32(alpha, 1)));
  const __m256 divisor = _mm256_max_ps(_mm256_cvtepi32_ps(alpha), _mm256_set1_ps(1.0f));
  const __m256 quotient = _mm256_min_ps(_mm256_div_ps(numerator, divisor), top);
  const __m256i colour =
      _mm256_andnot_si256(_mm256_cmpeq_epi32(alpha, _mm256_setzero_si256()), _mm256_cvttps_epi32(quotient));
  return _mm256_blend_epi32(colour, v, 0x88);
}

__attribute__((target("avx2"))) BW_INLINE __m128i finished4_256(__m128 s0, __m128 s1, __m128 s2, __m128 s3) {
  const __m256i a = finished256(_mm256_set_m128(s1, s0));
  const __m256i b = finished256(_mm256_set_m128(s3, s2));
  return _mm_packus_epi16(_mm_packs_epi32(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1)),
                          _mm_packs_epi32(_mm256_castsi256_si128(b), _mm256_extracti128_si256(b, 1)));
}

__attribute__((target("avx2"))) void horizontal_avx2(const float* row, const Taps& taps, std::uint32_t target_width,
                                                     std::uint8_t* out) {
  horizontal_128(row, taps, target_width, out, finished4_256);
}

// vertical_block_avx512 on AVX2, two target rows at a time so that their sums of eight pixels
// fit the 16 registers: each source vector is widened once for both rows' windows.
__attribute__((target("avx2"))) void vertical_block_avx2(const std::uint8_t* const* rows, std::size_t row_bytes,
                                                         const float* const* weights, const std::uint32_t* first,
                                                         const std::uint32_t* count, std::uint32_t targets, float* out,
                                                         std::size_t pixel_stride) {
  constexpr std::uint32_t pair = 2;
  for (std::uint32_t r0 = 0; r0 < targets; r0 += pair) {
    const std::uint32_t in_pair = std::min(pair, targets - r0);
    std::uint32_t from = first[r0];
    std::uint32_t covered = 0;
    for (std::uint32_t r = r0; r < r0 + in_pair; ++r) {
      from = std::min(from, first[r]);
      covered = std::max(covered, first[r] + count[r]);
    }
    std::size_t j = 0;
    for (; j + 32 <= row_bytes; j += 32) {
      __m256 s[pair][4];
      for (auto& row : s)
        for (auto& v : row) v = _mm256_setzero_ps();
      for (std::uint32_t u = from; u < covered; ++u) {
        const std::uint8_t* p = rows[u] + j;
        const __m256 x[4] = {float8_from(p), float8_from(p + 8), float8_from(p + 16), float8_from(p + 24)};
        for (std::uint32_t r = 0; r < pair; ++r) {
          const std::uint32_t k = u - first[r0 + r];  // wraps past count before the window
          if (r >= in_pair || k >= count[r0 + r]) continue;
          const __m256 w = _mm256_set1_ps(weights[r0 + r][k]);
          for (int q = 0; q < 4; ++q) s[r][q] = _mm256_add_ps(s[r][q], _mm256_mul_ps(w, x[q]));
        }
      }
      for (std::uint32_t r = 0; r < in_pair; ++r) {
        float* at = out + (j / 4) * pixel_stride + std::size_t{r0 + r} * 4;
        for (int q = 0; q < 4; ++q, at += 2 * pixel_stride) {
          _mm_storeu_ps(at, _mm256_castps256_ps128(s[r][q]));
          _mm_storeu_ps(at + pixel_stride, _mm256_extractf128_ps(s[r][q], 1));
        }
      }
    }
    for (; j < row_bytes; j += 4) {
      for (std::uint32_t r = r0; r < r0 + in_pair; ++r) {
        __m128 s = _mm_setzero_ps();
        for (std::uint32_t k = 0; k < count[r]; ++k)
          s = _mm_add_ps(s, _mm_mul_ps(_mm_set1_ps(weights[r][k]), float4_from(rows[first[r] + k] + j)));
        _mm_storeu_ps(out + (j / 4) * pixel_stride + std::size_t{r} * 4, s);
      }
    }
  }
}

// horizontal_block_avx512 on AVX2: the same pixel of two rows in each register, so each weight
// serves two target pixels; half a group of targets at a time, to stay within 16 registers.
__attribute__((target("avx2"))) void horizontal_block_avx2(const float* block, const Taps& taps,
                                                           std::uint32_t target_width, std::uint8_t* out,
                                                           std::size_t out_row_bytes, std::uint32_t rows) {
  constexpr std::uint32_t group = TARGET_GROUP;
  constexpr std::uint32_t half = group / 2;
  constexpr std::uint32_t stretch = 4 * group;
  constexpr std::size_t stride = BLOCK_ROWS * 4;
  const std::size_t padded = taps.padded;
  const std::uint32_t* start = taps.start.data();
  alignas(32) float sums[stretch * stride];
  for (std::uint32_t from = 0; from < target_width; from += stretch) {
    const std::uint32_t end = std::min(target_width, from + stretch);
    std::uint32_t o = from;
    for (; o + group <= end; o += group) {
      for (std::uint32_t h = 0; h < group; h += half) {
        const float* w = taps.grouped.data() + std::size_t{o} * padded + h;
        const float* p[half];
        __m256 s[half][2];
        for (std::uint32_t g = 0; g < half; ++g) {
          p[g] = block + std::size_t{start[o + h + g]} * stride;
          s[g][0] = s[g][1] = _mm256_setzero_ps();
        }
        for (std::size_t k = 0; k < padded; ++k, w += group)
          for (std::uint32_t g = 0; g < half; ++g) {
            const __m256 weight = _mm256_set1_ps(w[g]);
            s[g][0] = _mm256_add_ps(s[g][0], _mm256_mul_ps(weight, _mm256_loadu_ps(p[g] + stride * k)));
            s[g][1] = _mm256_add_ps(s[g][1], _mm256_mul_ps(weight, _mm256_loadu_ps(p[g] + stride * k + 8)));
          }
        for (std::uint32_t g = 0; g < half; ++g) {
          _mm256_store_ps(sums + (o - from + h + g) * stride, s[g][0]);
          _mm256_store_ps(sums + (o - from + h + g) * stride + 8, s[g][1]);
        }
      }
    }
    for (; o < end; ++o) {
      const float* w = taps.weights.data() + o * padded;
      const float* p = block + std::size_t{start[o]} * stride;
      __m256 s[2] = {_mm256_setzero_ps(), _mm256_setzero_ps()};
      for (std::size_t k = 0; k < padded; ++k) {
        const __m256 weight = _mm256_set1_ps(w[k]);
        s[0] = _mm256_add_ps(s[0], _mm256_mul_ps(weight, _mm256_loadu_ps(p + stride * k)));
        s[1] = _mm256_add_ps(s[1], _mm256_mul_ps(weight, _mm256_loadu_ps(p + stride * k + 8)));
      }
      _mm256_store_ps(sums + (o - from) * stride, s[0]);
      _mm256_store_ps(sums + (o - from) * stride + 8, s[1]);
    }
    for (std::uint32_t j = from; j < end; ++j) {
      // Two registers of two pixels each, one per row: R, G, B, A of row 0, then of row 1, and so on.
      alignas(16) std::uint8_t pixels[16];
      for (int pair = 0; pair < 2; ++pair) {
        const __m256i v = finished256(_mm256_load_ps(sums + (j - from) * stride + 8 * pair));
        const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(pixels + 8 * pair), _mm_packus_epi16(words, words));
      }
      for (std::uint32_t r = 0; r < rows; ++r)
        std::memcpy(out + r * out_row_bytes + std::size_t{j} * 4, pixels + 4 * r, 4);
    }
  }
}

__attribute__((target("avx2"))) BW_INLINE __m256i premultiplied16(__m256i px) {
  const __m256i alpha_lanes = _mm256_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0);
  const __m256i alpha = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(px, 0xFF), 0xFF);
  const __m256i t = _mm256_add_epi16(_mm256_mullo_epi16(px, alpha), _mm256_set1_epi16(128));
  const __m256i colour = _mm256_mulhi_epu16(t, _mm256_set1_epi16(257));
  return _mm256_blendv_epi8(colour, px, alpha_lanes);
}

__attribute__((target("avx2"))) void premultiply_avx2(std::uint8_t* rgba, std::size_t pixels) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  std::size_t p = 0;
  // Unpacking and packing both work within 128-bit halves, so the pixels come back in order.
  for (; p + 8 <= pixels; p += 8) {
    auto* at = reinterpret_cast<__m256i*>(rgba + p * 4);
    const __m256i v = _mm256_loadu_si256(at);
    if (_mm256_testc_si256(v, alpha)) continue;  // every alpha byte is 255
    _mm256_storeu_si256(at, _mm256_packus_epi16(premultiplied16(_mm256_unpacklo_epi8(v, zero)),
                                                premultiplied16(_mm256_unpackhi_epi8(v, zero))));
  }
  premultiply_sse2(rgba + p * 4, pixels - p);
}

// ---- AVX-512: sixteen channels (four pixels) per register in the vertical pass.

__attribute__((target("avx512f,avx2"))) BW_INLINE __m512 float16_from(const std::uint8_t* p) {
  return _mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
}

__attribute__((target("avx512f,avx2"))) void vertical_avx512(const std::uint8_t* const* rows, std::size_t row_bytes,
                                                             const float* weights, std::uint32_t count, float* out) {
  std::size_t j = 0;
  for (; j + 128 <= row_bytes; j += 128) {
    __m512 s[8];
    for (auto& v : s) v = _mm512_setzero_ps();
    for (std::uint32_t k = 0; k < count; ++k) {
      const __m512 w = _mm512_set1_ps(weights[k]);
      const std::uint8_t* p = rows[k] + j;
      for (int u = 0; u < 8; ++u) s[u] = _mm512_add_ps(s[u], _mm512_mul_ps(w, float16_from(p + 16 * u)));
    }
    for (int u = 0; u < 8; ++u) _mm512_storeu_ps(out + j + 16 * u, s[u]);
  }
  for (; j + 16 <= row_bytes; j += 16) {
    __m512 s = _mm512_setzero_ps();
    for (std::uint32_t k = 0; k < count; ++k)
      s = _mm512_add_ps(s, _mm512_mul_ps(_mm512_set1_ps(weights[k]), float16_from(rows[k] + j)));
    _mm512_storeu_ps(out + j, s);
  }
  j = vertical_avx2_from(rows, row_bytes, weights, count, out, j);
  vertical_tail(rows, row_bytes, weights, count, out, j);
}

// The vertical pass of a block of target rows in one sweep over the source rows their windows
// cover: each source vector is widened to floats once and serves every target row whose window
// holds it, each target row summing its taps in their order. Four pixels per register, each
// pixel stored on its own.
__attribute__((target("avx512f,avx2"))) void vertical_block_avx512(const std::uint8_t* const* rows,
                                                                   std::size_t row_bytes, const float* const* weights,
                                                                   const std::uint32_t* first,
                                                                   const std::uint32_t* count, std::uint32_t targets,
                                                                   float* out, std::size_t pixel_stride) {
  std::uint32_t covered = 0;
  for (std::uint32_t r = 0; r < targets; ++r) covered = std::max(covered, first[r] + count[r]);
  std::size_t j = 0;
  for (; j + 64 <= row_bytes; j += 64) {
    __m512 s[BLOCK_ROWS_512][4];
    for (auto& row : s)
      for (auto& v : row) v = _mm512_setzero_ps();
    for (std::uint32_t u = 0; u < covered; ++u) {
      const std::uint8_t* p = rows[u] + j;
      const __m512 x[4] = {float16_from(p), float16_from(p + 16), float16_from(p + 32), float16_from(p + 48)};
      for (std::uint32_t r = 0; r < BLOCK_ROWS_512; ++r) {
        const std::uint32_t k = u - first[r];  // wraps past count[r] before the window
        if (r >= targets || k >= count[r]) continue;
        const __m512 w = _mm512_set1_ps(weights[r][k]);
        for (int q = 0; q < 4; ++q) s[r][q] = _mm512_add_ps(s[r][q], _mm512_mul_ps(w, x[q]));
      }
    }
    if (targets == BLOCK_ROWS_512 && pixel_stride == BLOCK_ROWS_512 * 4) {
      // The sums of a whole block, turned from one register per row and four pixels into one
      // register per pixel and four rows: each pixel's 64 bytes stored at once.
      float* at = out + (j / 4) * pixel_stride;
      for (int q = 0; q < 4; ++q, at += 4 * pixel_stride) {
        const __m512 rows01_low = _mm512_shuffle_f32x4(s[0][q], s[1][q], 0x44);
        const __m512 rows01_high = _mm512_shuffle_f32x4(s[0][q], s[1][q], 0xEE);
        const __m512 rows23_low = _mm512_shuffle_f32x4(s[2][q], s[3][q], 0x44);
        const __m512 rows23_high = _mm512_shuffle_f32x4(s[2][q], s[3][q], 0xEE);
        _mm512_storeu_ps(at, _mm512_shuffle_f32x4(rows01_low, rows23_low, 0x88));
        _mm512_storeu_ps(at + pixel_stride, _mm512_shuffle_f32x4(rows01_low, rows23_low, 0xDD));
        _mm512_storeu_ps(at + 2 * pixel_stride, _mm512_shuffle_f32x4(rows01_high, rows23_high, 0x88));
        _mm512_storeu_ps(at + 3 * pixel_stride, _mm512_shuffle_f32x4(rows01_high, rows23_high, 0xDD));
      }
      continue;
    }
    for (std::uint32_t r = 0; r < targets; ++r) {
      float* at = out + (j / 4) * pixel_stride + std::size_t{r} * 4;
      for (int q = 0; q < 4; ++q, at += 4 * pixel_stride) {
        _mm_storeu_ps(at, _mm512_castps512_ps128(s[r][q]));
        _mm_storeu_ps(at + pixel_stride, _mm512_extractf32x4_ps(s[r][q], 1));
        _mm_storeu_ps(at + 2 * pixel_stride, _mm512_extractf32x4_ps(s[r][q], 2));
        _mm_storeu_ps(at + 3 * pixel_stride, _mm512_extractf32x4_ps(s[r][q], 3));
      }
    }
  }
  for (; j < row_bytes; j += 4) {
    for (std::uint32_t r = 0; r < targets; ++r) {
      __m128 s = _mm_setzero_ps();
      for (std::uint32_t k = 0; k < count[r]; ++k)
        s = _mm_add_ps(s, _mm_mul_ps(_mm_set1_ps(weights[r][k]), float4_from(rows[first[r] + k] + j)));
      _mm_storeu_ps(out + (j / 4) * pixel_stride + std::size_t{r} * 4, s);
    }
  }
}

// premultiplied16 on 32 channels (eight pixels) at once.
__attribute__((target("avx512f,avx512bw,avx2"))) BW_INLINE __m512i premultiplied32(__m512i px) {
  const __m512i alpha = _mm512_shufflehi_epi16(_mm512_shufflelo_epi16(px, 0xFF), 0xFF);
  const __m512i t = _mm512_add_epi16(_mm512_mullo_epi16(px, alpha), _mm512_set1_epi16(128));
  const __m512i colour = _mm512_mulhi_epu16(t, _mm512_set1_epi16(257));
  return _mm512_mask_blend_epi16(0x88888888u, colour, px);  // each pixel's fourth word is its alpha
}

__attribute__((target("avx512f,avx512bw,avx2"))) void premultiply_avx512(std::uint8_t* rgba, std::size_t pixels) {
  const __m512i zero = _mm512_setzero_si512();
  const __m512i full = _mm512_set1_epi8(-1);
  std::size_t p = 0;
  for (; p + 16 <= pixels; p += 16) {
    std::uint8_t* at = rgba + p * 4;
    const __m512i v = _mm512_loadu_si512(at);
    if (_mm512_mask_cmpneq_epi8_mask(0x8888888888888888u, v, full) == 0) continue;  // every alpha byte is 255
    _mm512_storeu_si512(at, _mm512_packus_epi16(premultiplied32(_mm512_unpacklo_epi8(v, zero)),
                                                premultiplied32(_mm512_unpackhi_epi8(v, zero))));
  }
  premultiply_avx2(rgba + p * 4, pixels - p);
}

// finished() on four pixels at once, narrowed to their 16 bytes.
__attribute__((target("avx512f,avx2"))) BW_INLINE __m128i finished16(__m512 sum) {
  const __m512 top = _mm512_set1_ps(255.0f);
  const __m512 clamped = _mm512_min_ps(_mm512_max_ps(sum, _mm512_setzero_ps()), top);
  const __m512i whole = _mm512_cvttps_epi32(clamped);
  const __m512 fraction = _mm512_sub_ps(clamped, _mm512_cvtepi32_ps(whole));
  const __mmask16 up = _mm512_cmp_ps_mask(fraction, _mm512_set1_ps(0.5f), _CMP_GE_OQ);
  const __m512i v = _mm512_mask_add_epi32(whole, up, whole, _mm512_set1_epi32(1));
  const __m512i alpha = _mm512_shuffle_epi32(v, _MM_PERM_DDDD);
  // Opaque pixels un-premultiply to themselves: (c * 255 + 127) / 255 is c.
  if (_mm512_cmpneq_epi32_mask(alpha, _mm512_set1_epi32(255)) == 0) return _mm512_cvtepi32_epi8(v);
  const __m512 numerator =
      _mm512_add_ps(_mm512_mul_ps(_mm512_cvtepi32_ps(v), top), _mm512_cvtepi32_ps(_mm512_srli_epi32(alpha, 1)));
  const __m512 divisor = _mm512_max_ps(_mm512_cvtepi32_ps(alpha), _mm512_set1_ps(1.0f));
  const __m512 quotient = _mm512_min_ps(_mm512_div_ps(numerator, divisor), top);
  const __m512i colour = _mm512_maskz_mov_epi32(_mm512_test_epi32_mask(alpha, alpha), _mm512_cvttps_epi32(quotient));
  return _mm512_cvtepi32_epi8(_mm512_mask_blend_epi32(0x8888, colour, v));
}

__attribute__((target("avx512f,avx2"))) BW_INLINE __m128i finished4_512(__m128 s0, __m128 s1, __m128 s2, __m128 s3) {
  return finished16(
      _mm512_insertf32x4(_mm512_insertf32x4(_mm512_insertf32x4(_mm512_castps128_ps512(s0), s1, 1), s2, 2), s3, 3));
}

__attribute__((target("avx512f,avx2"))) void horizontal_avx512(const float* row, const Taps& taps,
                                                               std::uint32_t target_width, std::uint8_t* out) {
  horizontal_128(row, taps, target_width, out, finished4_512);
}

// The horizontal pass of a block: like horizontal_128, with the same pixel of four rows in each
// register, so each weight and each load serves four target pixels.
__attribute__((target("avx512f,avx2"))) void horizontal_block_avx512(const float* block, const Taps& taps,
                                                                     std::uint32_t target_width, std::uint8_t* out,
                                                                     std::size_t out_row_bytes, std::uint32_t rows) {
  constexpr std::uint32_t group = TARGET_GROUP;
  constexpr std::uint32_t stretch = 4 * group;
  constexpr std::size_t stride = BLOCK_ROWS_512 * 4;
  const std::size_t padded = taps.padded;
  const std::uint32_t* start = taps.start.data();
  alignas(64) float sums[stretch * stride];
  for (std::uint32_t from = 0; from < target_width; from += stretch) {
    const std::uint32_t end = std::min(target_width, from + stretch);
    std::uint32_t o = from;
    for (; o + group <= end; o += group) {
      const float* w = taps.grouped.data() + std::size_t{o} * padded;
      const float* p[group];
      __m512 s[group];
      for (std::uint32_t g = 0; g < group; ++g) {
        p[g] = block + std::size_t{start[o + g]} * stride;
        s[g] = _mm512_setzero_ps();
      }
      for (std::size_t k = 0; k < padded; ++k, w += group)
        for (std::uint32_t g = 0; g < group; ++g)
          s[g] = _mm512_add_ps(s[g], _mm512_mul_ps(_mm512_set1_ps(w[g]), _mm512_loadu_ps(p[g] + stride * k)));
      for (std::uint32_t g = 0; g < group; ++g) _mm512_store_ps(sums + (o - from + g) * stride, s[g]);
    }
    for (; o < end; ++o) {
      const float* w = taps.weights.data() + o * padded;
      const float* p = block + std::size_t{start[o]} * stride;
      __m512 s = _mm512_setzero_ps();
      for (std::size_t k = 0; k < padded; ++k)
        s = _mm512_add_ps(s, _mm512_mul_ps(_mm512_set1_ps(w[k]), _mm512_loadu_ps(p + stride * k)));
      _mm512_store_ps(sums + (o - from) * stride, s);
    }
    std::uint32_t j = from;
    if (rows == BLOCK_ROWS_512) {
      // Four target pixels of the four rows, turned from one register per pixel into one per row.
      for (; j + 4 <= end; j += 4) {
        const float* q = sums + (j - from) * stride;
        const __m128i a = finished16(_mm512_load_ps(q));
        const __m128i b = finished16(_mm512_load_ps(q + stride));
        const __m128i c = finished16(_mm512_load_ps(q + 2 * stride));
        const __m128i d = finished16(_mm512_load_ps(q + 3 * stride));
        const __m128i ab_low = _mm_unpacklo_epi32(a, b);
        const __m128i ab_high = _mm_unpackhi_epi32(a, b);
        const __m128i cd_low = _mm_unpacklo_epi32(c, d);
        const __m128i cd_high = _mm_unpackhi_epi32(c, d);
        std::uint8_t* at = out + std::size_t{j} * 4;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm_unpacklo_epi64(ab_low, cd_low));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at + out_row_bytes), _mm_unpackhi_epi64(ab_low, cd_low));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 2 * out_row_bytes), _mm_unpacklo_epi64(ab_high, cd_high));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 3 * out_row_bytes), _mm_unpackhi_epi64(ab_high, cd_high));
      }
    }
    for (; j < end; ++j) {
      // Four pixels, one per row: R, G, B, A of row 0, then of row 1, and so on.
      alignas(16) std::uint8_t pixels[16];
      _mm_store_si128(reinterpret_cast<__m128i*>(pixels), finished16(_mm512_load_ps(sums + (j - from) * stride)));
      for (std::uint32_t r = 0; r < rows; ++r)
        std::memcpy(out + r * out_row_bytes + std::size_t{j} * 4, pixels + 4 * r, 4);
    }
  }
}

#undef BW_INLINE

}  // namespace

// ---- RGBA conversion: the bytes of a few pixels moved into place by one shuffle each.

__attribute__((target("avx2"))) void rgba_from_rgb8_avx2(const std::uint8_t* in, std::size_t pixels,
                                                         std::uint8_t* out) noexcept {
  // Four pixels from the first 12 bytes of a load, or from its last 12 for the fourth load of 16
  // pixels, which then ends with their 48 bytes.
  const __m128i first = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m128i last = _mm_setr_epi8(4, 5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15, -1);
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  std::size_t p = 0;
  for (; p + 16 <= pixels; p += 16) {
    const std::uint8_t* s = in + p * 3;
    auto* d = reinterpret_cast<__m128i*>(out + p * 4);
    const auto at = [s](std::size_t offset) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + offset)); };
    _mm_storeu_si128(d, _mm_or_si128(_mm_shuffle_epi8(at(0), first), alpha));
    _mm_storeu_si128(d + 1, _mm_or_si128(_mm_shuffle_epi8(at(12), first), alpha));
    _mm_storeu_si128(d + 2, _mm_or_si128(_mm_shuffle_epi8(at(24), first), alpha));
    _mm_storeu_si128(d + 3, _mm_or_si128(_mm_shuffle_epi8(at(32), last), alpha));
  }
  rgba_from_layout(Isa::Scalar, in + p * 3, PixelLayout::Rgb8, pixels - p, out + p * 4);
}

__attribute__((target("avx2"))) void rgba_from_grey8_avx2(const std::uint8_t* in, std::size_t pixels,
                                                          std::uint8_t* out) noexcept {
  const __m128i spread[4] = {
      _mm_setr_epi8(0, 0, 0, -1, 1, 1, 1, -1, 2, 2, 2, -1, 3, 3, 3, -1),
      _mm_setr_epi8(4, 4, 4, -1, 5, 5, 5, -1, 6, 6, 6, -1, 7, 7, 7, -1),
      _mm_setr_epi8(8, 8, 8, -1, 9, 9, 9, -1, 10, 10, 10, -1, 11, 11, 11, -1),
      _mm_setr_epi8(12, 12, 12, -1, 13, 13, 13, -1, 14, 14, 14, -1, 15, 15, 15, -1),
  };
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  std::size_t p = 0;
  for (; p + 16 <= pixels; p += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + p));
    auto* d = reinterpret_cast<__m128i*>(out + p * 4);
    for (int q = 0; q < 4; ++q) _mm_storeu_si128(d + q, _mm_or_si128(_mm_shuffle_epi8(v, spread[q]), alpha));
  }
  rgba_from_layout(Isa::Scalar, in + p, PixelLayout::Grey8, pixels - p, out + p * 4);
}

__attribute__((target("avx2"))) void rgba_from_grey_alpha8_avx2(const std::uint8_t* in, std::size_t pixels,
                                                                std::uint8_t* out) noexcept {
  const __m128i low = _mm_setr_epi8(0, 0, 0, 1, 2, 2, 2, 3, 4, 4, 4, 5, 6, 6, 6, 7);
  const __m128i high = _mm_setr_epi8(8, 8, 8, 9, 10, 10, 10, 11, 12, 12, 12, 13, 14, 14, 14, 15);
  std::size_t p = 0;
  for (; p + 8 <= pixels; p += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + p * 2));
    auto* d = reinterpret_cast<__m128i*>(out + p * 4);
    _mm_storeu_si128(d, _mm_shuffle_epi8(v, low));
    _mm_storeu_si128(d + 1, _mm_shuffle_epi8(v, high));
  }
  rgba_from_layout(Isa::Scalar, in + p * 2, PixelLayout::GreyAlpha8, pixels - p, out + p * 4);
}

Kernels sse2_kernels() noexcept { return {vertical_sse2, horizontal_sse2, premultiply_sse2}; }
Kernels avx2_kernels() noexcept {
  return {vertical_avx2, horizontal_avx2, premultiply_avx2, BLOCK_ROWS, vertical_block_avx2, horizontal_block_avx2};
}
Kernels avx512_kernels() noexcept {
  return {vertical_avx512, horizontal_avx512,     premultiply_avx512,
          BLOCK_ROWS_512,  vertical_block_avx512, horizontal_block_avx512};
}

}  // namespace brindlewick_quicklook::scale_detail

#endif
