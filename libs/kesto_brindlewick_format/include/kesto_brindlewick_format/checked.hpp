#pragma once
// Checked arithmetic on sizes that come from outside: every sum or product of
// untrusted sizes goes through these, never through raw + or *.

#include <cstdint>
#include <limits>
#include <optional>

namespace kesto_brindlewick_format {

/// a + b, or nothing when the sum does not fit.
[[nodiscard]] constexpr std::optional<std::uint64_t> checked_add(std::uint64_t a, std::uint64_t b) noexcept {
  std::uint64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return std::nullopt;
  return sum;
}

/// a * b, or nothing when the product does not fit.
[[nodiscard]] constexpr std::optional<std::uint64_t> checked_mul(std::uint64_t a, std::uint64_t b) noexcept {
  std::uint64_t product = 0;
  if (__builtin_mul_overflow(a, b, &product)) return std::nullopt;
  return product;
}

/// a + b, or the largest value when the sum does not fit: for comparing
/// against a limit, which a saturated sum is always past.
[[nodiscard]] constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
  return checked_add(a, b).value_or(std::numeric_limits<std::uint64_t>::max());
}

}  // namespace kesto_brindlewick_format
