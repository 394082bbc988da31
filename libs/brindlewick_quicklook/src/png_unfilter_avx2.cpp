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

/// N lanes of 16 bits, each holding a byte value.
template <unsigned N>
using Lanes = std::int16_t __attribute__((vector_size(2 * N)));
template <unsigned N>
using Bytes = std::uint8_t __attribute__((vector_size(N)));

constexpr unsigned ceil_pow2(unsigned n) { return n <= 1 ? 1 : 2 * ceil_pow2((n + 1) / 2); }

/// R consecutive Paeth rows of B-byte pixels, each a pixel behind the one above.
template <unsigned B, unsigned R>
struct Staggered {
  /// Lanes per pixel, and rows and lanes of the register (at least 128 bits),
  /// whose rows past R stay idle.
  static constexpr unsigned LANES = B <= 4 ? 4 : 8;
  static constexpr unsigned SLOTS = ceil_pow2(R) * LANES >= 8 ? ceil_pow2(R) : 8 / LANES;
  static constexpr unsigned N = LANES * SLOTS;
  using Part = Lanes<LANES>;
  using Reg = Lanes<N>;

  const std::uint8_t* const* in;
  std::uint8_t* const* out;
  const std::uint8_t* prev;
  std::size_t pixels;
  Reg left{}, above{}, upper_left{};

  static Part load(const std::uint8_t* p) noexcept {
    Bytes<LANES> v{};
    std::memcpy(&v, p, B);
    return __builtin_convertvector(v, Part);
  }

  static void store(std::uint8_t* p, Part v) noexcept {
    const Bytes<LANES> bytes = __builtin_convertvector(v, Bytes<LANES>);
    std::memcpy(p, &bytes, B);
  }

  // Two vectors of M lanes each as one of 2M lanes.
  template <unsigned M>
  static Lanes<2 * M> concat(Lanes<M> low, Lanes<M> high) noexcept {
    return [&]<unsigned... I>(std::integer_sequence<unsigned, I...>) {
      return __builtin_shufflevector(low, high, I...);
    }(std::make_integer_sequence<unsigned, 2 * M>{});
  }

  // The first M lanes of `v`, from lane `from` on.
  template <unsigned M, unsigned FROM, unsigned W>
  static Lanes<M> slice(Lanes<W> v) noexcept {
    if constexpr (M == W) {
      return v;
    } else {
      return [&]<unsigned... I>(std::integer_sequence<unsigned, I...>) {
        return __builtin_shufflevector(v, v, (FROM + I)...);
      }(std::make_integer_sequence<unsigned, M>{});
    }
  }

  // The parts of the rows side by side, idle rows zero.
  template <unsigned M>
  static Lanes<M * LANES> join_from(const Part* parts) noexcept {
    if constexpr (M == 1) {
      return parts[0];
    } else {
      return concat<M * LANES / 2>(join_from<M / 2>(parts), join_from<M / 2>(parts + M / 2));
    }
  }
  static Reg join(const Part (&parts)[SLOTS]) noexcept { return join_from<SLOTS>(parts); }

  template <unsigned G>
  static Part part(Reg v) noexcept {
    return slice<LANES, G * LANES, N>(v);
  }

  // `first` in the first row's lanes, and the rows of `v` moved along by one row.
  static Reg shifted_in(Part first, Reg v) noexcept {
    if constexpr (SLOTS == 1) {
      return first;
    } else {
      const Reg wide_first = concat<N / 2>(concat_zero(first), Lanes<N / 2>{});
      return [&]<unsigned... I>(std::integer_sequence<unsigned, I...>) {
        return __builtin_shufflevector(wide_first, v, (I < LANES ? I : N + I - LANES)...);
      }(std::make_integer_sequence<unsigned, N>{});
    }
  }

  // `p` widened to half a register, zeros above.
  static Lanes<N / 2> concat_zero(Part p) noexcept {
    if constexpr (N / 2 == LANES) {
      return p;
    } else {
      return concat<LANES>(p, Part{});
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
    Part parts[SLOTS]{};
    [&]<unsigned... G>(std::integer_sequence<unsigned, G...>) {
      ((parts[G] = !Edge || (G <= t && t - G < pixels) ? load(in[G] + (t - G) * B) : Part{}), ...);
    }(std::make_integer_sequence<unsigned, R>{});
    Reg result = paeth_step(left, above, upper_left, join(parts));
    if constexpr (Edge) {
      [&]<unsigned... G>(std::integer_sequence<unsigned, G...>) {
        ((parts[G] = G <= t ? part<G>(result) : Part{}), ...);
      }(std::make_integer_sequence<unsigned, R>{});
      result = join(parts);
    }
    [&]<unsigned... G>(std::integer_sequence<unsigned, G...>) {
      ((!Edge || (G <= t && t - G < pixels) ? store(out[G] + (t - G) * B, part<G>(result)) : void()), ...);
    }(std::make_integer_sequence<unsigned, R>{});
    upper_left = above;
    left = result;
  }

  void run() noexcept {
    const std::size_t steps = pixels + R - 1;
    std::size_t t = 0;
    for (; t < steps && (t < R - 1 || t >= pixels); ++t) step<true>(t);
    for (; t < pixels; ++t) step<false>(t);
    for (; t < steps; ++t) step<true>(t);
  }
};

template <unsigned B>
constexpr unsigned MAX_ROWS = B <= 4 ? 4 : 2;

template <unsigned B>
void staggered(unsigned rows, const std::uint8_t* const* in, std::uint8_t* const* out, const std::uint8_t* prev,
               std::size_t length) noexcept {
  const std::size_t pixels = length / B;
  // Local copies of the row pointers, which the stores then cannot be taken to change.
  const std::uint8_t* ins[MAX_ROWS<B>];
  std::uint8_t* outs[MAX_ROWS<B>];
  for (unsigned g = 0; g < rows; ++g) {
    ins[g] = in[g];
    outs[g] = out[g];
  }
  switch (rows) {
    case 1: Staggered<B, 1>{ins, outs, prev, pixels}.run(); break;
    case 2: Staggered<B, 2>{ins, outs, prev, pixels}.run(); break;
    case 3:
      if constexpr (MAX_ROWS<B> >= 3) Staggered<B, 3>{ins, outs, prev, pixels}.run();
      break;
    case 4:
      if constexpr (MAX_ROWS<B> >= 4) Staggered<B, 4>{ins, outs, prev, pixels}.run();
      break;
    default: break;
  }
}

}  // namespace

unsigned paeth_rows_avx2(unsigned pixel_bytes) noexcept {
  switch (pixel_bytes) {
    case 2:
    case 3:
    case 4: return MAX_ROWS<4>;
    case 6:
    case 8: return MAX_ROWS<8>;
    default: return 0;
  }
}

void paeth_avx2(unsigned pixel_bytes, unsigned rows, const std::uint8_t* const* in, std::uint8_t* const* out,
                const std::uint8_t* prev, std::size_t length) noexcept {
  switch (pixel_bytes) {
    case 2: staggered<2>(rows, in, out, prev, length); break;
    case 3: staggered<3>(rows, in, out, prev, length); break;
    case 4: staggered<4>(rows, in, out, prev, length); break;
    case 6: staggered<6>(rows, in, out, prev, length); break;
    case 8: staggered<8>(rows, in, out, prev, length); break;
    default: break;
  }
}

}  // namespace brindlewick_quicklook::png_detail

#pragma clang attribute pop

#endif
