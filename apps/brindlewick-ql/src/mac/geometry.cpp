/*
 * Turns a thumbnail's pixel size into a context size in points, then fits the picture into the
 * clip box. The functions share no state, but context_size divides by its scale, so it needs the
 * non-zero value that thumbnail_scale guarantees.
 */
#include "mac/geometry.hpp"

#include <cmath>

namespace brindlewick_ql::mac {
namespace {

// The larger and the smaller of two values, where a NaN operand gives way to
// the other one (both NaN stays NaN).
double larger(double a, double b) noexcept {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return a < b ? b : a;
}

double smaller(double a, double b) noexcept {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return b < a ? b : a;
}

}  // namespace

double thumbnail_scale(double scale) noexcept {
  // Infinity falls back to 1 here instead of being clamped to 4.
  if (!std::isfinite(scale) || !(scale > 0.0)) return MIN_SCALE;
  return smaller(MAX_SCALE, larger(MIN_SCALE, scale));
}

bool size_range_ok(Size minimum, Size maximum) noexcept {
  return maximum.width >= minimum.width && maximum.height >= minimum.height;
}

Size context_size(std::uint32_t width, std::uint32_t height, double s, Size minimum, Size maximum) noexcept {
  const double pw = static_cast<double>(width) / s;
  const double ph = static_cast<double>(height) / s;
  // The maximum is applied last, so it wins over a larger minimum. Clamping each side separately
  // can change the aspect ratio: 256 x 128 with minimum 300 x 100 and maximum 400 x 400 gives 300
  // x 128.
  return Size{smaller(maximum.width, larger(pw, minimum.width)), smaller(maximum.height, larger(ph, minimum.height))};
}

Rect drawing_rect(Rect clip, Size image) noexcept {
  // The smaller ratio keeps both sides inside: a 256 x 128 image in a 300 x 128 clip gives f = 1
  // and a 22 point margin left and right.
  const double f = smaller(clip.width / image.width, clip.height / image.height);
  const Size size{f * image.width, f * image.height};
  return Rect{clip.x + (clip.width - size.width) * 0.5, clip.y + (clip.height - size.height) * 0.5, size.width,
              size.height};
}

bool rgba_buffer_fits(std::uint32_t width, std::uint32_t height, std::size_t length) noexcept {
  const std::uint64_t pixels = std::uint64_t{width} * std::uint64_t{height};  // 32 x 32 bits: cannot overflow
  if (pixels >= MAX_PIXEL_COUNT_EXCL) return false;
  // A zero width or height matches only an empty buffer.
  return pixels * 4 == std::uint64_t{length};
}

}  // namespace brindlewick_ql::mac
