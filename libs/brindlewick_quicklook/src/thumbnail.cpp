// The thumbnail request: lookup, decoding and scaling chained.

#include "brindlewick_quicklook/thumbnail.hpp"

namespace brindlewick_quicklook {

std::expected<Thumbnail, QuickLookError> finder_thumbnail(std::string_view path, double max_width,
                                                          double max_height) {
  auto picture = [&]() -> std::expected<DecodedImage, QuickLookError> {
    auto png = finder_png(path);
    if (!png) return std::unexpected(std::move(png.error()));
    return decode_png(*png, MAX_SIDE);
  }();
  // The encoded bytes are gone by now: the picture and the scaler's buffers are the peak.
  if (!picture) return std::unexpected(std::move(picture.error()));
  return scaled(std::move(*picture), max_width, max_height);
}

}  // namespace brindlewick_quicklook
