// Parsing the box of a thumbnail from "WxH" or "N".

#include "brindlewick_frontend/box.hpp"

#include <algorithm>
#include <charconv>

namespace brindlewick_frontend {
namespace {

// One decimal number: digits with an optional fraction, nothing else (no sign,
// exponent, "inf" or "nan"), so the text means what it shows.
std::optional<double> parse_decimal(std::string_view text) {
  const std::size_t dot = text.find('.');
  const std::string_view whole = text.substr(0, dot);
  const std::string_view fraction = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
  auto digits = [](std::string_view s) { return std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; }); };
  if (whole.empty() && fraction.empty()) return std::nullopt;
  if (!digits(whole) || !digits(fraction)) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<Box> parse_box(std::string_view text) {
  const std::size_t x = text.find_first_of("xX");
  if (x == std::string_view::npos) {
    // One number is a square box, as thumbnailers' size options take it.
    auto side = parse_decimal(text);
    if (!side) return std::nullopt;
    return Box{*side, *side};
  }
  auto width = parse_decimal(text.substr(0, x));
  auto height = parse_decimal(text.substr(x + 1));
  if (!width || !height) return std::nullopt;
  return Box{*width, *height};
}

}  // namespace brindlewick_frontend
