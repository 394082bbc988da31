// The thumbnail request: lookup, decoding and scaling chained.

#include "brindlewick_quicklook/thumbnail.hpp"

#include "kesto_brindlewick_format/try.hpp"

namespace brindlewick_quicklook {

std::expected<Thumbnail, QuickLookError> finder_thumbnail(std::string_view path, double max_width,
                                                          double max_height) {
  auto picture = [&]() -> std::expected<DecodedImage, QuickLookError> {
    const Bytes png = BW_TRY(finder_png(path));
    return decode_png(png, MAX_SIDE);
  }();
  // The encoded bytes are gone by now: the picture and the scaler's buffers are the peak.
  return scaled(BW_TRY(std::move(picture)), max_width, max_height);
}

}  // namespace brindlewick_quicklook
