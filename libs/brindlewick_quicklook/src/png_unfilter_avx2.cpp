// Paeth on AVX2: several consecutive Paeth rows in one 256-bit register, each
// a pixel behind the row above it (four rows of pixels up to four bytes, two
// of six or eight). Then the pixel above each lane's pixel is the one the
// lane before it decoded in the step before, and the upper-left one is what
// the lane had above it in that step, so one chain of Paeth steps undoes
// several rows at the cost of one, moving its results along by one row's
// lanes each step.

#include "png_unfilter.hpp"

#if defined(__x86_64__)

#include <cstring>
#include <utility>

#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)

// Inside the region, so that the Paeth step is built for AVX2 here.
#include "png_paeth.hpp"

namespace brindlewick_quicklook::png_detail {
namespace {

using Wide = std::int16_t __attribute__((vector_size(32)));
using Half = std::int16_t __attribute__((vector_size(16)));
using Quarter = std::int16_t __attribute__((vector_size(8)));
using Bytes8 = std::uint8_t __attribute__((vector_size(8)));
using Bytes4 = std::uint8_t __attribute__((vector_size(4)));

template <unsigned B>
struct Staggered {
  /// Lanes per pixel, and rows per register.
  static constexpr unsigned LANES = B <= 4 ? 4 : 8;
  static constexpr unsigned ROWS = 16 / LANES;
  using Part = std::conditional_t<LANES == 4, Quarter, Half>;

  const std::uint8_t* const* in;
  std::uint8_t* const* out;
  const std::uint8_t* prev;
  std::size_t pixels;
  Wide left{}, above{}, upper_left{};

  static Part load(const std::uint8_t* p) noexcept {
    if constexpr (LANES == 4) {
      Bytes4 v{};
      std::memcpy(&v, p, B);
      return __builtin_convertvector(v, Quarter);
    } else {
      Bytes8 v{};
      std::memcpy(&v, p, B);
      return __builtin_convertvector(v, Half);
    }
  }

  static void store(std::uint8_t* p, Part v) noexcept {
    if constexpr (LANES == 4) {
      const Bytes4 bytes = __builtin_convertvector(v, Bytes4);
      std::memcpy(p, &bytes, B);
    } else {
      const Bytes8 bytes = __builtin_convertvector(v, Bytes8);
      std::memcpy(p, &bytes, B);
    }
  }

  static Wide join(const Part (&parts)[ROWS]) noexcept {
    if constexpr (LANES == 4) {
      const Half low = __builtin_shufflevector(parts[0], parts[1], 0, 1, 2, 3, 4, 5, 6, 7);
      const Half high = __builtin_shufflevector(parts[2], parts[3], 0, 1, 2, 3, 4, 5, 6, 7);
      return __builtin_shufflevector(low, high, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    } else {
      return __builtin_shufflevector(parts[0], parts[1], 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    }
  }

  template <unsigned G>
  static Part part(Wide v) noexcept {
    if constexpr (LANES == 4) {
      return __builtin_shufflevector(v, v, 4 * G, 4 * G + 1, 4 * G + 2, 4 * G + 3);
    } else {
      return __builtin_shufflevector(v, v, 8 * G, 8 * G + 1, 8 * G + 2, 8 * G + 3, 8 * G + 4, 8 * G + 5, 8 * G + 6,
                                     8 * G + 7);
    }
  }

  // `first` in the first row's lanes, and the rows of `v` moved along by one row.
  static Wide shifted_in(Part first, Wide v) noexcept {
    if constexpr (LANES == 4) {
      const Half half_first = __builtin_shufflevector(first, Quarter{}, 0, 1, 2, 3, 4, 5, 6, 7);
      const Wide wide_first =
          __builtin_shufflevector(half_first, Half{}, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
      return __builtin_shufflevector(wide_first, v, 0, 1, 2, 3, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27);
    } else {
      const Wide wide_first =
          __builtin_shufflevector(first, Half{}, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
      return __builtin_shufflevector(wide_first, v, 0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23);
    }
  }

  // Step t: row g decodes its pixel t - g, where 0 <= t - g < pixels. Off
  // the edges (`Edge`), rows not yet started give zeros, which is what their
  // first pixel takes as its left and upper-left neighbours, and rows that
  // have ended neither load nor store.
  template <bool Edge>
  void step(std::size_t t) noexcept {
    const bool first_on = !Edge || t < pixels;
    above = shifted_in(first_on ? load(prev + t * B) : Part{}, left);
    Part parts[ROWS];
    [&]<unsigned... G>(std::integer_sequence<unsigned, G...>) {
      ((parts[G] = !Edge || (G <= t && t - G < pixels) ? load(in[G] + (t - G) * B) : Part{}), ...);
    }(std::make_integer_sequence<unsigned, ROWS>{});
    Wide result = paeth_step(left, above, upper_left, join(parts));
    if constexpr (Edge) {
      [&]<unsigned... G>(std::integer_sequence<unsigned, G...>) {
        ((parts[G] = G <= t ? part<G>(result) : Part{}), ...);
      }(std::make_integer_sequence<unsigned, ROWS>{});
      result = join(parts);
    }
    [&]<unsigned... G>(std::integer_sequence<unsigned, G...>) {
      ((!Edge || (G <= t && t - G < pixels) ? store(out[G] + (t - G) * B, part<G>(result)) : void()), ...);
    }(std::make_integer_sequence<unsigned, ROWS>{});
    upper_left = above;
    left = result;
  }

  void run() noexcept {
    const std::size_t steps = pixels + ROWS - 1;
    std::size_t t = 0;
    for (; t < steps && (t < ROWS - 1 || t >= pixels); ++t) step<true>(t);
    for (; t < pixels; ++t) step<false>(t);
    for (; t < steps; ++t) step<true>(t);
  }
};

template <unsigned B>
void staggered(const std::uint8_t* const* in, std::uint8_t* const* out, const std::uint8_t* prev,
               std::size_t length) noexcept {
  Staggered<B>{in, out, prev, length / B}.run();
}

}  // namespace

unsigned paeth_rows_avx2(unsigned pixel_bytes) noexcept {
  switch (pixel_bytes) {
    case 2:
    case 3:
    case 4: return Staggered<4>::ROWS;
    case 6:
    case 8: return Staggered<8>::ROWS;
    default: return 0;
  }
}

void paeth_avx2(unsigned pixel_bytes, const std::uint8_t* const* in, std::uint8_t* const* out, const std::uint8_t* prev,
                std::size_t length) noexcept {
  switch (pixel_bytes) {
    case 2: staggered<2>(in, out, prev, length); break;
    case 3: staggered<3>(in, out, prev, length); break;
    case 4: staggered<4>(in, out, prev, length); break;
    case 6: staggered<6>(in, out, prev, length); break;
    case 8: staggered<8>(in, out, prev, length); break;
    default: break;
  }
}

}  // namespace brindlewick_quicklook::png_detail

#pragma clang attribute pop

#endif
