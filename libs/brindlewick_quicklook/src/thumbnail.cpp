// The thumbnail request: lookup, decoding and scaling chained.

#include "brindlewick_quicklook/thumbnail.hpp"

#include "kesto_brindlewick_format/try.hpp"

namespace brindlewick_quicklook {

std::expected<SizedThumbnail, QuickLookError> finder_sized_thumbnail(std::string_view path, double max_width,
                                                                     double max_height) {
  auto decoded = [&]() -> std::expected<DecodedImage, QuickLookError> {
    const Bytes png = BW_TRY(finder_png(path));
    return decode_png(png, MAX_SIDE);
  }();
  // The encoded bytes are gone by now: the picture and the scaler's buffers are the peak.
  DecodedImage picture = BW_TRY(std::move(decoded));
  const std::uint32_t width = picture.width;
  const std::uint32_t height = picture.height;
  return SizedThumbnail{BW_TRY(scaled(std::move(picture), max_width, max_height)), width, height};
}

std::expected<Thumbnail, QuickLookError> finder_thumbnail(std::string_view path, double max_width, double max_height) {
  return std::move(BW_TRY(finder_sized_thumbnail(path, max_width, max_height)).thumbnail);
}

}  // namespace brindlewick_quicklook
