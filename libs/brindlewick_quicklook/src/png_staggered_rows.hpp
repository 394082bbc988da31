#pragma once
// Inside the PNG decoder: Paeth or Average on several consecutive rows in one
// register, each row a pixel behind the row above it. Then the pixel above
// each lane's pixel is the one the lane before it decoded in the step before,
// and the upper-left one is what the lane had above it in that step, so one
// chain of steps undoes several rows at the cost of one, moving its results
// along by one row's lanes each step. Rows that do not fit one register take
// two, the first row of the second under the last of the first, and their
// two chains overlap in the processor.
//
// Included by the kernel of each instruction set inside its target region,
// after the standard headers, and built there for that set: everything here
// has internal linkage, so that no build of it stands in for another's.

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "png_paeth.hpp"

namespace brindlewick_quicklook::png_detail {
namespace {
namespace staggered {

/// N lanes of 16 bits, each holding a byte value.
template <unsigned N>
using Lanes = std::int16_t __attribute__((vector_size(2 * N)));
template <unsigned N>
using Bytes = std::uint8_t __attribute__((vector_size(N)));

constexpr unsigned ceil_pow2(unsigned n) { return n <= 1 ? 1 : 2 * ceil_pow2((n + 1) / 2); }

/// Lanes per pixel of B bytes.
template <unsigned B>
constexpr unsigned LANES = B <= 4 ? 4 : 8;

/// The filters whose chains run along a row and down from the row above.
struct PaethFilter {
  template <class V>
  static inline __attribute__((always_inline)) V step(V left, V above, V upper_left, V filtered) noexcept {
    return paeth_step(left, above, upper_left, filtered);
  }
};
struct AverageFilter {
  template <class V>
  static inline __attribute__((always_inline)) V step(V left, V above, V /*upper_left*/, V filtered) noexcept {
    return (filtered + ((left + above) >> 1)) & 0xFF;
  }
};

/// R consecutive rows of B-byte pixels filtered with Filter, each a pixel
/// behind the one above, in registers of at most WIDE 16-bit lanes (16: 256
/// bits; 32: 512).
template <unsigned WIDE, unsigned B, unsigned R, class Filter>
struct Staggered {
  /// Lanes per pixel; rows per register (at least 128 bits, at most WIDE
  /// lanes, those past R idle); registers; and lanes per register.
  static constexpr unsigned LANES = staggered::LANES<B>;
  static constexpr unsigned WIDE_ROWS = WIDE / LANES;
  static constexpr unsigned SLOTS = R > WIDE_ROWS ? WIDE_ROWS : (ceil_pow2(R) * LANES >= 8 ? ceil_pow2(R) : 8 / LANES);
  static constexpr unsigned K = (R + SLOTS - 1) / SLOTS;
  static constexpr unsigned N = LANES * SLOTS;
  using Part = Lanes<LANES>;
  using Reg = Lanes<N>;

  // The row pointers by value, so that they stay in registers: the stores,
  // being of bytes, could otherwise change them as far as the compiler knows.
  std::array<const std::uint8_t*, R> in;
  std::array<std::uint8_t*, R> out;
  const std::uint8_t* prev;
  std::size_t pixels;
  std::array<Reg, K> left{}, upper_left{};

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

  // M lanes of `v`, from lane `FROM` on.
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

  // The parts of M rows side by side.
  template <unsigned M>
  static Lanes<M * LANES> join_from(const Part* parts) noexcept {
    if constexpr (M == 1) {
      return parts[0];
    } else {
      return concat<M * LANES / 2>(join_from<M / 2>(parts), join_from<M / 2>(parts + M / 2));
    }
  }
  static Reg join(const Part* parts) noexcept { return join_from<SLOTS>(parts); }

  template <unsigned S>
  static Part part(Reg v) noexcept {
    return slice<LANES, S * LANES, N>(v);
  }

  // `p` widened to half a register, zeros above.
  static Lanes<N / 2> concat_zero(Part p) noexcept {
    if constexpr (N / 2 == LANES) {
      return p;
    } else {
      return [&]<unsigned... I>(std::integer_sequence<unsigned, I...>) {
        return __builtin_shufflevector(p, Part{}, (I < LANES ? I : LANES)...);
      }(std::make_integer_sequence<unsigned, N / 2>{});
    }
  }

  // `first` in the first row's lanes, and the rows of `v` moved along by one row.
  static Reg shifted_in(Part first, Reg v) noexcept {
    if constexpr (SLOTS == 1) {
      return first;
    } else if constexpr (R == 1) {
      // Nothing from `v`, whose idle rows would otherwise tie this row's
      // upper neighbours to its own chain.
      return concat<N / 2>(concat_zero(first), Lanes<N / 2>{});
    } else {
      const Reg wide_first = concat<N / 2>(concat_zero(first), Lanes<N / 2>{});
      return [&]<unsigned... I>(std::integer_sequence<unsigned, I...>) {
        return __builtin_shufflevector(wide_first, v, (I < LANES ? I : N + I - LANES)...);
      }(std::make_integer_sequence<unsigned, N>{});
    }
  }

  // The last row of `before` in the first row's lanes, and the rows of `v` moved along by one row.
  static Reg shifted_from(Reg before, Reg v) noexcept {
    return [&]<unsigned... I>(std::integer_sequence<unsigned, I...>) {
      return __builtin_shufflevector(before, v, (I < LANES ? N - LANES + I : N + I - LANES)...);
    }(std::make_integer_sequence<unsigned, N>{});
  }

  // Whether row G decodes a pixel in step t.
  template <bool Edge, unsigned G>
  [[nodiscard]] bool on(std::size_t t) const noexcept {
    return !Edge || (G <= t && t - G < pixels);
  }

  // Step t: row g decodes its pixel t - g, where 0 <= t - g < pixels. Off
  // the edges (`Edge`), rows not yet started give zeros, which is what their
  // first pixel takes as its left and upper-left neighbours, and rows that
  // have ended neither load nor store. Each register's first row lies under
  // the last row of the register before (or the row above the run).
  template <bool Edge>
  void step(std::size_t t) noexcept {
    const bool first_on = !Edge || t < pixels;
    // Every index is a constant, so that the registers' state stays in registers.
    const auto each_register = [](auto&& f) {
      [&]<unsigned... I>(std::integer_sequence<unsigned, I...>) {
        (f.template operator()<I>(), ...);
      }(std::make_integer_sequence<unsigned, K>{});
    };
    const auto each_row = [](auto&& f) {
      [&]<unsigned... I>(std::integer_sequence<unsigned, I...>) {
        (f.template operator()<I>(), ...);
      }(std::make_integer_sequence<unsigned, R>{});
    };
    std::array<Reg, K> next_above;
    each_register([&]<unsigned k>() {
      if constexpr (k == 0) {
        next_above[k] = shifted_in(first_on ? load(prev + t * B) : Part{}, left[k]);
      } else {
        next_above[k] = shifted_from(left[k - 1], left[k]);
      }
    });
    Part parts[K * SLOTS]{};
    each_row([&]<unsigned G>() {
      if (on<Edge, G>(t)) parts[G] = load(in[G] + (t - G) * B);
    });
    std::array<Reg, K> result;
    each_register([&]<unsigned k>() {
      result[k] = Filter::step(left[k], next_above[k], upper_left[k], join(parts + k * SLOTS));
    });
    if constexpr (Edge) {
      each_row([&]<unsigned G>() { parts[G] = G <= t ? part<G % SLOTS>(result[G / SLOTS]) : Part{}; });
      each_register([&]<unsigned k>() { result[k] = join(parts + k * SLOTS); });
    }
    each_row([&]<unsigned G>() {
      if (on<Edge, G>(t)) store(out[G] + (t - G) * B, part<G % SLOTS>(result[G / SLOTS]));
    });
    upper_left = next_above;
    left = result;
  }

  // Four or eight rows of four-byte pixels, all on, four steps from step t:
  // each row's four pixels are loaded and stored 16 bytes at once, and turned
  // between rows and steps in registers (4 x 4 transposes of 32-bit pixels,
  // one per 128-bit lane), rather than a pixel of each row loaded and stored
  // apart in every step. With eight rows, word g holds rows g and g + 4.
  static constexpr bool QUADS = B == 4 && K == 1 && R == SLOTS && (R == 4 || R == 8);
  static constexpr unsigned WORDS = R == 8 ? 8 : 4;
  using Words = std::uint32_t __attribute__((vector_size(4 * WORDS)));
  using Quad = std::uint32_t __attribute__((vector_size(16)));

  // Transposes each 128-bit lane's 4 x 4 block; its own inverse.
  static std::array<Words, 4> transposed(const std::array<Words, 4>& v) noexcept {
    if constexpr (WORDS == 4) {
      const Words t0 = __builtin_shufflevector(v[0], v[1], 0, 4, 1, 5);
      const Words t1 = __builtin_shufflevector(v[2], v[3], 0, 4, 1, 5);
      const Words t2 = __builtin_shufflevector(v[0], v[1], 2, 6, 3, 7);
      const Words t3 = __builtin_shufflevector(v[2], v[3], 2, 6, 3, 7);
      return {__builtin_shufflevector(t0, t1, 0, 1, 4, 5), __builtin_shufflevector(t0, t1, 2, 3, 6, 7),
              __builtin_shufflevector(t2, t3, 0, 1, 4, 5), __builtin_shufflevector(t2, t3, 2, 3, 6, 7)};
    } else {
      const Words t0 = __builtin_shufflevector(v[0], v[1], 0, 8, 1, 9, 4, 12, 5, 13);
      const Words t1 = __builtin_shufflevector(v[2], v[3], 0, 8, 1, 9, 4, 12, 5, 13);
      const Words t2 = __builtin_shufflevector(v[0], v[1], 2, 10, 3, 11, 6, 14, 7, 15);
      const Words t3 = __builtin_shufflevector(v[2], v[3], 2, 10, 3, 11, 6, 14, 7, 15);
      return {__builtin_shufflevector(t0, t1, 0, 1, 8, 9, 4, 5, 12, 13),
              __builtin_shufflevector(t0, t1, 2, 3, 10, 11, 6, 7, 14, 15),
              __builtin_shufflevector(t2, t3, 0, 1, 8, 9, 4, 5, 12, 13),
              __builtin_shufflevector(t2, t3, 2, 3, 10, 11, 6, 7, 14, 15)};
    }
  }

  // Row g's four pixels from step t on.
  [[nodiscard]] Quad row_quad(unsigned g, std::size_t t) const noexcept {
    Quad q;
    std::memcpy(&q, in[g] + (t - g) * B, 16);
    return q;
  }

  void four_steps(std::size_t t) noexcept {
    std::array<Words, 4> rows;
    for (unsigned g = 0; g < 4; ++g) {
      if constexpr (WORDS == 4) {
        rows[g] = row_quad(g, t);
      } else {
        rows[g] = __builtin_shufflevector(row_quad(g, t), row_quad(g + 4, t), 0, 1, 2, 3, 4, 5, 6, 7);
      }
    }
    std::array<Words, 4> steps = transposed(rows);
    for (unsigned j = 0; j < 4; ++j) {
      const Reg above = shifted_in(load(prev + (t + j) * B), left[0]);
      const Reg filtered = __builtin_convertvector(__builtin_bit_cast(Bytes<4 * WORDS>, steps[j]), Reg);
      const Reg result = Filter::step(left[0], above, upper_left[0], filtered);
      upper_left[0] = above;
      left[0] = result;
      steps[j] = __builtin_bit_cast(Words, __builtin_convertvector(result, Bytes<4 * WORDS>));
    }
    rows = transposed(steps);
    for (unsigned g = 0; g < 4; ++g) {
      if constexpr (WORDS == 4) {
        std::memcpy(out[g] + (t - g) * B, &rows[g], 16);
      } else {
        const Quad low = __builtin_shufflevector(rows[g], rows[g], 0, 1, 2, 3);
        const Quad high = __builtin_shufflevector(rows[g], rows[g], 4, 5, 6, 7);
        std::memcpy(out[g] + (t - g) * B, &low, 16);
        std::memcpy(out[g + 4] + (t - g - 4) * B, &high, 16);
      }
    }
  }

  void run() noexcept {
    const std::size_t steps = pixels + R - 1;
    std::size_t t = 0;
    for (; t < steps && (t < R - 1 || t >= pixels); ++t) step<true>(t);
    if constexpr (QUADS) {
      for (; t + 4 <= pixels; t += 4) four_steps(t);
    }
    for (; t < pixels; ++t) step<false>(t);
    for (; t < steps; ++t) step<true>(t);
  }
};

template <unsigned WIDE, unsigned B, unsigned R, class Filter>
void staggered_rows(const std::uint8_t* const* in, std::uint8_t* const* out, const std::uint8_t* prev,
                    std::size_t pixels) noexcept {
  Staggered<WIDE, B, R, Filter> rows{{}, {}, prev, pixels};
  std::copy_n(in, R, rows.in.begin());
  std::copy_n(out, R, rows.out.begin());
  rows.run();
}

}  // namespace staggered
}  // namespace
}  // namespace brindlewick_quicklook::png_detail
