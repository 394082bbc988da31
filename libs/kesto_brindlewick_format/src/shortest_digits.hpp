#pragma once
// The shortest decimal digits that read back as a given double.

#include <string>

namespace kesto_brindlewick_format::json::number {

/// |value| = digits[0].digits[1...] x 10^exponent, with no trailing zero
/// digit (zero is "0", exponent 0).
struct ShortestDigits {
  std::string digits;
  int exponent = 0;
};

/// The fewest significant digits that convert back to `value` (finite; its
/// sign is ignored); of two such strings of that length, the one nearer to
/// `value`, and of two equally near, the one ending in an even digit.
[[nodiscard]] ShortestDigits shortest_digits(double value);

}  // namespace kesto_brindlewick_format::json::number
