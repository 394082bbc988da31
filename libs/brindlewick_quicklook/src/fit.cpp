// fit: the thumbnail size of a picture in a pixel box.

#include <algorithm>
#include <cmath>

#include "brindlewick_quicklook/decode.hpp"

namespace brindlewick_quicklook {

namespace {

// A box side is usable when it is a finite number of at least one pixel; NaN fails both tests.
bool usable_side(double side) noexcept { return std::isfinite(side) && side >= 1.0; }

}  // namespace

std::optional<FittedSize> fit(std::uint32_t width, std::uint32_t height, double max_width, double max_height) noexcept {
  if (!usable_side(max_width) || !usable_side(max_height) || width == 0 || height == 0) return std::nullopt;

  // The box is capped at the largest side a thumbnail may have; both sides now lie in [1, MAX_SIDE].
  const double box_width = std::min(max_width, static_cast<double>(MAX_SIDE));
  const double box_height = std::min(max_height, static_cast<double>(MAX_SIDE));
  const double scale = std::min(box_width / width, box_height / height);

  // The bounds are the capped box sides themselves, which need not be whole: a box of 100.7
  // gives 100 once the fraction is dropped.
  const double fitted_width = std::min(box_width, std::max(1.0, std::round(scale * width)));
  const double fitted_height = std::min(box_height, std::max(1.0, std::round(scale * height)));
  return FittedSize{static_cast<std::uint32_t>(fitted_width), static_cast<std::uint32_t>(fitted_height)};
}

}  // namespace brindlewick_quicklook
