#pragma once
// Strict base64 (RFC 4648 section 4) that ignores whitespace.

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

namespace kesto_brindlewick_format::base64 {

/// A failure to decode; it carries no detail by design.
struct DecodeError {
  friend bool operator==(DecodeError, DecodeError) = default;
};

/// Decodes `text`: standard alphabet, "=" padding only at the end, the five
/// whitespace bytes (tab, LF, FF, CR, space) ignored wherever they stand.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, DecodeError> decode(std::span<const std::uint8_t> text);
[[nodiscard]] std::expected<std::vector<std::uint8_t>, DecodeError> decode(std::string_view text);

}  // namespace kesto_brindlewick_format::base64
