#pragma once
// The box a thumbnail is fitted into, as the front ends take it from a user.

#include <optional>
#include <string_view>

namespace brindlewick_frontend {

/// A thumbnail box in pixels, as the fitting takes it (fractions allowed).
struct Box {
  double width = 0;
  double height = 0;
  friend bool operator==(const Box&, const Box&) = default;
};

/// Parses "WxH" (or "WXH"), or "N" for an N x N box, with W, H and N plain
/// decimal numbers (digits, an optional fraction); no sign, exponent, space,
/// infinity or NaN. Any size parses; a caller decides which boxes it takes.
[[nodiscard]] std::optional<Box> parse_box(std::string_view text);

}  // namespace brindlewick_frontend
