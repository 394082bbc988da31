#pragma once
// Number literals converted as the reference reader converts them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace kesto_brindlewick_format::json::number {

/// A converted literal: an unsigned or signed 64-bit integer, or a double.
struct Value {
  enum class Type : std::uint8_t { Unsigned, Signed, Float } type;
  std::uint64_t u;
  std::int64_t i;
  double f;
};

/// Converts a literal already checked against the JSON grammar; nullopt when
/// it is too large even for a double ("number out of range").
[[nodiscard]] std::optional<Value> convert(const std::uint8_t* text, std::size_t size);

/// A double as the reference reader shows it: shortest digits, no exponent,
/// and ".0" when there is no fraction.
[[nodiscard]] std::string display(double value);

}  // namespace kesto_brindlewick_format::json::number
