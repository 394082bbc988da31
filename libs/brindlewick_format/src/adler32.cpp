// Adler-32, the check value of zlib streams (PNG image data): the library's
// own code, or a kernel of ours on AVX-512, which sums 64 bytes a step and is
// about three times as fast as ISA-L's AVX2 code on data in cache.

#include <cstdint>

#include "brindlewick_format/inflater.hpp"
#include "inflate_library.hpp"
#include "kesto_brindlewick_format/cpu_features.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace brindlewick_format {
namespace detail {
namespace {

using kesto_brindlewick_format::Isa;

constexpr std::uint32_t MODULUS = 65521;

#if defined(__x86_64__)
// Bytes summed between reductions: a multiple of 64 below zlib's 5,552, the
// most after which neither sum can pass 2^32, whatever the bytes and sums.
constexpr std::size_t RUN = 86 * 64;

__attribute__((target("avx512f,avx512bw"))) std::uint32_t adler32_avx512(std::uint32_t sum,
                                                                         std::span<const std::uint8_t> bytes) {
  std::uint32_t a = sum & 0xFFFF;
  std::uint32_t b = sum >> 16;
  const std::uint8_t* p = bytes.data();
  std::size_t left = bytes.size();
  // The weight of each byte of a step in the second sum: 64 for the first, 1 for the last.
  const __m512i weights =
      _mm512_set_epi8(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27,
                      28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51,
                      52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64);
  const __m512i ones = _mm512_set1_epi16(1);
  const __m512i zero = _mm512_setzero_si512();
  while (left >= 64) {
    const std::size_t run = left < RUN ? left & ~std::size_t{63} : RUN;
    left -= run;
    // Per lane: the bytes' sum, the sums before each step, the weighted sum.
    __m512i sums = zero;
    __m512i earlier = zero;
    __m512i weighted = zero;
    for (const std::uint8_t* end = p + run; p != end; p += 64) {
      const __m512i v = _mm512_loadu_si512(p);
      earlier = _mm512_add_epi32(earlier, sums);
      sums = _mm512_add_epi32(sums, _mm512_sad_epu8(v, zero));
      weighted = _mm512_add_epi32(weighted, _mm512_madd_epi16(_mm512_maddubs_epi16(v, weights), ones));
    }
    weighted = _mm512_add_epi32(weighted, _mm512_slli_epi32(earlier, 6));
    const auto run_a = static_cast<std::uint32_t>(_mm512_reduce_add_epi32(sums));
    const auto run_b = static_cast<std::uint32_t>(_mm512_reduce_add_epi32(weighted));
    b = static_cast<std::uint32_t>((b + std::uint64_t{a} * run + run_b) % MODULUS);
    a = (a + run_a) % MODULUS;
  }
  for (; left != 0; --left) {
    a += *p++;
    b += a;
  }
  return ((b % MODULUS) << 16) | (a % MODULUS);
}
#endif

}  // namespace

bool adler32_isa_runs_on(Isa isa, [[maybe_unused]] const kesto_brindlewick_format::CpuFeatures& cpu) noexcept {
  switch (isa) {
    case Isa::Scalar: return true;
#if defined(__x86_64__)
    case Isa::Avx512: return cpu.avx512f && cpu.avx512bw;
#endif
    default: return false;  // the library's own code serves there
  }
}

bool adler32_isa_available(Isa isa) noexcept {
  return adler32_isa_runs_on(isa, kesto_brindlewick_format::cpu_features());
}

Isa adler32_chosen_isa() noexcept {
  static const Isa chosen = kesto_brindlewick_format::choose_isa(adler32_isa_available);
  return chosen;
}

std::uint32_t adler32_on(Isa isa, std::uint32_t sum, std::span<const std::uint8_t> bytes) noexcept {
  if (!adler32_isa_available(isa)) isa = adler32_chosen_isa();
#if defined(__x86_64__)
  if (isa == Isa::Avx512) return adler32_avx512(sum, bytes);
#endif
  return InflateLibrary::check_update(DeflateCheck::Zlib, sum, bytes);
}

}  // namespace detail

std::uint32_t adler32(std::uint32_t sum, std::span<const std::uint8_t> bytes) noexcept {
  if (bytes.empty()) return sum;
  return detail::adler32_on(detail::adler32_chosen_isa(), sum, bytes);
}

}  // namespace brindlewick_format
