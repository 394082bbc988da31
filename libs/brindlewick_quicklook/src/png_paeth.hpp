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
template <class V>
inline __attribute__((always_inline)) V paeth_step(V left, V above, V upper_left, V filtered) noexcept {
  // Off the chain: the thresholds, and the two results that do not involve a.
  const V far = upper_left + upper_left + upper_left - above - above;  // 3c - 2b
  const V low = __builtin_elementwise_min(above, far);
  const V high = __builtin_elementwise_max(above, far);
  const V above_higher = above > upper_left;
  // 2a > middle, with the middle one lower where b > c so that the test is
  // 2a >= 3c - b there, whose opposite (2a < 3c - b) selects c.
  const V middle = upper_left + upper_left + upper_left - above + above_higher;
  const V with_above = (filtered + above) & 0xFF;
  const V with_upper_left = (filtered + upper_left) & 0xFF;
  // On the chain.
  const V with_left = (filtered + left) & 0xFF;
  const V not_left = (left > low) & (high > left);
  const V take_upper_left = ((left + left) > middle) ^ above_higher;
  const V otherwise = (with_upper_left & take_upper_left) | (with_above & ~take_upper_left);
  return (otherwise & not_left) | (with_left & ~not_left);
}

}  // namespace brindlewick_quicklook::png_detail
