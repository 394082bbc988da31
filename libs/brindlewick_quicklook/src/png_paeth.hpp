#pragma once
// Inside the PNG decoder: one step of the Paeth filter over the lanes of a
// vector, shared by the kernels of every instruction set.

namespace brindlewick_quicklook::png_detail {

// Paeth picks whichever of the left (a), upper (b) and upper-left (c)
// neighbours is nearest to a + b - c, preferring a, then b. For fixed b and
// c that choice is a function of a alone, with two thresholds: a is taken
// unless min(b, 3c - 2b) < a < max(b, 3c - 2b); inside that range c is taken
// when 2a lies beyond 3c - b on the side away from b, and b otherwise. (For
// b > c: a is nearest when a - c >= b - c or a - c <= -2(b - c), and c when
// 2(a - c) < -(b - c); for b < c the mirror image; for b = c always a.) The
// thresholds come from the row above, so the chain from one pixel to the next
// is two compares and two selects instead of the distances and their
// absolute values.
//
// `V` is a vector of 16-bit lanes holding byte values; the result is the
// unfiltered bytes, one per lane. Always inlined, so that it is built for the
// instruction set of the kernel it is used in.
//
// The left value comes from the step before, so everything that does not
// involve it is worked out first: 2a > m becomes a > m >> 1 (arithmetic
// shift: floor), and the choice between b and c, which flips where b > c, is
// made into two candidates beforehand, so that a meets two compares and two
// selects on its way to the result.
// Keeps `v` as it is computed: the compiler would otherwise take the common
// addition of the filtered bytes out of the selects below and do it after
// them, on the chain, with a narrowing and a widening around it.
template <class V>
inline __attribute__((always_inline)) void opaque(V& v) noexcept {
#if defined(__x86_64__)
  __asm__("" : "+x"(v));
#elif defined(__aarch64__)
  __asm__("" : "+w"(v));
#endif
}

template <class V>
inline __attribute__((always_inline)) V paeth_step(V left, V above, V upper_left, V filtered) noexcept {
  // Off the chain: the thresholds, and the results that do not involve a.
  const V three_c = upper_left + upper_left + upper_left;
  const V far = three_c - above - above;  // 3c - 2b
  const V low = __builtin_elementwise_min(above, far);
  const V high = __builtin_elementwise_max(above, far);
  const V above_higher = above > upper_left;
  // a > half_middle where 2a > 3c - b, or 2a >= 3c - b where b > c, whose
  // opposite (2a < 3c - b) selects c there.
  const V half_middle = (three_c - above + above_higher) >> 1;
  const V with_above = (filtered + above) & 0xFF;
  const V with_upper_left = (filtered + upper_left) & 0xFF;
  V beyond_middle = above_higher ? with_above : with_upper_left;
  V within_middle = above_higher ? with_upper_left : with_above;
  opaque(beyond_middle);
  opaque(within_middle);
  // On the chain.
  V with_left = (filtered + left) & 0xFF;
  opaque(with_left);
  const V not_left = (left > low) & (high > left);
  const V otherwise = left > half_middle ? beyond_middle : within_middle;
  return not_left ? otherwise : with_left;
}

}  // namespace brindlewick_quicklook::png_detail
