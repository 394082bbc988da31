// Shortest round-trip digits by exact arithmetic (the free-format algorithm of
// Steele and White as refined by Burger and Dybvig): the double and the
// halfway points to its neighbours become integer ratios, and digits are
// produced until the remaining digits could be dropped without leaving the
// interval of decimals that read back as the double. Numbers are shown only
// in messages, so exactness and plain code count for more than speed here.

#include "shortest_digits.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

namespace kesto_brindlewick_format::json::number {
namespace {

// A non-negative integer of any size, in 32-bit limbs, least significant first.
// The largest one here is below 2^1200: a double below 2^1024 times 10^17, or
// the smallest subnormal's 2^1075 scaled by 10^324.
class Big {
public:
  explicit Big(std::uint64_t value) {
    while (value != 0) {
      limbs_.push_back(static_cast<std::uint32_t>(value));
      value >>= 32;
    }
  }

  Big& multiply(std::uint32_t factor) {
    std::uint64_t carry = 0;
    for (std::uint32_t& limb : limbs_) {
      const std::uint64_t product = std::uint64_t{limb} * factor + carry;
      limb = static_cast<std::uint32_t>(product);
      carry = product >> 32;
    }
    if (carry != 0) limbs_.push_back(static_cast<std::uint32_t>(carry));
    trim();
    return *this;
  }

  Big& multiply_pow10(int exponent) {
    for (; exponent >= 9; exponent -= 9) multiply(1'000'000'000U);
    for (; exponent > 0; --exponent) multiply(10U);
    return *this;
  }

  Big& shift_left(int bits) {
    if (limbs_.empty()) return *this;
    const auto whole = static_cast<std::size_t>(bits / 32);
    const int part = bits % 32;
    if (part != 0) {
      std::uint32_t carry = 0;
      for (std::uint32_t& limb : limbs_) {
        const std::uint32_t next = limb >> (32 - part);
        limb = limb << part | carry;
        carry = next;
      }
      if (carry != 0) limbs_.push_back(carry);
    }
    limbs_.insert(limbs_.begin(), whole, 0U);
    return *this;
  }

  Big& add(const Big& other) {
    limbs_.resize(std::max(limbs_.size(), other.limbs_.size()), 0U);
    std::uint64_t carry = 0;
    for (std::size_t i = 0; i < limbs_.size(); ++i) {
      const std::uint64_t sum = std::uint64_t{limbs_[i]} + (i < other.limbs_.size() ? other.limbs_[i] : 0U) + carry;
      limbs_[i] = static_cast<std::uint32_t>(sum);
      carry = sum >> 32;
    }
    if (carry != 0) limbs_.push_back(static_cast<std::uint32_t>(carry));
    return *this;
  }

  // Requires other <= *this.
  Big& subtract(const Big& other) {
    std::int64_t borrow = 0;
    for (std::size_t i = 0; i < limbs_.size(); ++i) {
      std::int64_t difference =
          std::int64_t{limbs_[i]} - (i < other.limbs_.size() ? std::int64_t{other.limbs_[i]} : 0) - borrow;
      borrow = difference < 0 ? 1 : 0;
      if (difference < 0) difference += std::int64_t{1} << 32;
      limbs_[i] = static_cast<std::uint32_t>(difference);
    }
    trim();
    return *this;
  }

  friend Big operator+(Big left, const Big& right) { return left.add(right); }

  friend int compare(const Big& left, const Big& right) {
    if (left.limbs_.size() != right.limbs_.size()) return left.limbs_.size() < right.limbs_.size() ? -1 : 1;
    for (std::size_t i = left.limbs_.size(); i-- > 0;) {
      if (left.limbs_[i] != right.limbs_[i]) return left.limbs_[i] < right.limbs_[i] ? -1 : 1;
    }
    return 0;
  }

  // Divides by `divisor`, keeping the remainder; the quotient must be below 10.
  std::uint32_t divide_digit(const Big& divisor) {
    std::uint32_t quotient = 0;
    while (compare(*this, divisor) >= 0) {
      subtract(divisor);
      ++quotient;
    }
    return quotient;
  }

private:
  void trim() {
    while (!limbs_.empty() && limbs_.back() == 0) limbs_.pop_back();
  }

  std::vector<std::uint32_t> limbs_;
};

constexpr int MANTISSA_BITS = 52;
constexpr int EXPONENT_BIAS = 1075;  // of the integer significand: value = f * 2^(e - 1075)
constexpr std::uint64_t HIDDEN_BIT = std::uint64_t{1} << MANTISSA_BITS;

}  // namespace

ShortestDigits shortest_digits(double value) {
  const auto bits = std::bit_cast<std::uint64_t>(std::fabs(value));
  if (bits == 0) return {"0", 0};
  const auto biased = static_cast<int>(bits >> MANTISSA_BITS);
  const std::uint64_t fraction = bits & (HIDDEN_BIT - 1);
  const std::uint64_t f = biased == 0 ? fraction : fraction | HIDDEN_BIT;
  const int e = (biased == 0 ? 1 : biased) - EXPONENT_BIAS;
  // A power of two has a neighbour below it half as far away as the one above.
  const bool narrow_below = fraction == 0 && biased > 1;
  // Reading back rounds halfway cases to the even significand, so an even
  // significand owns the halfway points themselves.
  const bool inclusive = f % 2 == 0;

  // value = r / s; the halfway points lie m_minus below and m_plus above it.
  Big r(f), s(1), m_plus(1), m_minus(1);
  const int extra = narrow_below ? 2 : 1;  // 2^extra: room for the halfway points as integers
  r.shift_left(extra);
  s.shift_left(extra);
  if (e >= 0) {
    r.shift_left(e);
    m_plus.shift_left(e);
    m_minus.shift_left(e);
  } else {
    s.shift_left(-e);
  }
  if (narrow_below) m_plus.shift_left(1);

  // k: the decimal exponent with value < 10^k; estimated from the binary
  // exponent at most one too low, then corrected.
  const int bit_length = 64 - std::countl_zero(f);
  int k = static_cast<int>(std::ceil((e + bit_length - 1) * 0.30102999566398114 - 1e-10));
  if (k >= 0) {
    s.multiply_pow10(k);
  } else {
    r.multiply_pow10(-k);
    m_plus.multiply_pow10(-k);
    m_minus.multiply_pow10(-k);
  }
  for (;;) {
    const int top = compare(r + m_plus, s);
    if (inclusive ? top < 0 : top <= 0) break;
    s.multiply(10);
    ++k;
  }

  ShortestDigits out;
  out.exponent = k - 1;
  for (;;) {
    r.multiply(10);
    m_plus.multiply(10);
    m_minus.multiply(10);
    const std::uint32_t digit = r.divide_digit(s);
    const int low_side = compare(r, m_minus);
    const int high_side = compare(r + m_plus, s);
    const bool low = inclusive ? low_side <= 0 : low_side < 0;    // digit itself still reads back
    const bool high = inclusive ? high_side >= 0 : high_side > 0;  // so does digit + 1
    if (!low && !high) {
      out.digits.push_back(static_cast<char>('0' + digit));
      continue;
    }
    bool up = high;
    if (low && high) {
      Big twice = r;
      twice.shift_left(1);
      const int half = compare(twice, s);
      up = half > 0 || (half == 0 && digit % 2 == 1);
    }
    out.digits.push_back(static_cast<char>('0' + digit + (up ? 1U : 0U)));
    break;
  }
  while (out.digits.size() > 1 && out.digits.back() == '0') out.digits.pop_back();
  return out;
}

}  // namespace kesto_brindlewick_format::json::number
