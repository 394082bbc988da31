#pragma once
// Size arithmetic of the thumbnail reply, on plain numbers: the display scale,
// the size of the context Quick Look draws in, and where the picture lands in
// it. Pure: no platform header, so it builds and is tested anywhere.

#include <cstddef>
#include <cstdint>

namespace brindlewick_ql::mac {

/// A width and a height, in points or pixels as the caller says.
struct Size {
  double width = 0;
  double height = 0;
};

/// A rectangle in Core Graphics user space: origin at the lower left, y up.
struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

/// Smallest and largest display scale used, in pixels per point (inclusive).
inline constexpr double MIN_SCALE = 1.0;
inline constexpr double MAX_SCALE = 4.0;

/// The scale used for a request: the request's scale clamped to [1, 4]; 1 for
/// zero, negative, infinite or NaN scales.
[[nodiscard]] double thumbnail_scale(double scale) noexcept;

/// True when the maximum size is at least the minimum in both dimensions; a
/// NaN on either side counts as false.
[[nodiscard]] bool size_range_ok(Size minimum, Size maximum) noexcept;

/// The context size in points for a width x height pixel thumbnail at scale s:
/// its size in points, raised to the minimum and lowered to the maximum in each
/// dimension on its own (a NaN operand of either bound is ignored).
[[nodiscard]] Size context_size(std::uint32_t width, std::uint32_t height, double s, Size minimum,
                                Size maximum) noexcept;

/// The rectangle that fits an image of `image` points into `clip` with its
/// aspect ratio kept, centred; the rest of the clip box stays uncovered.
[[nodiscard]] Rect drawing_rect(Rect clip, Size image) noexcept;

/// Products width x height at or above this are refused before the byte count is
/// computed, so that x 4 cannot overflow 64 bits (2^62, exclusive).
inline constexpr std::uint64_t MAX_PIXEL_COUNT_EXCL = std::uint64_t{1} << 62;

/// True when a buffer of `length` bytes holds exactly width x height RGBA pixels.
[[nodiscard]] bool rgba_buffer_fits(std::uint32_t width, std::uint32_t height, std::size_t length) noexcept;

}  // namespace brindlewick_ql::mac
