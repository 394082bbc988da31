// The preview-panel answer: the stored PNG, checked by decoding it once.

#include "brindlewick_quicklook/decode.hpp"

#include "kesto_brindlewick_format/try.hpp"

namespace brindlewick_quicklook {

std::expected<Preview, QuickLookError> finder_preview(std::string_view path) {
  Bytes png = BW_TRY(finder_png(path));
  // Quick Look gets the stored bytes, not a re-encoding; decoding only proves
  // they are a PNG within the limits and gives the content size.
  const DecodedImage picture = BW_TRY(decode_png(png, MAX_SIDE));
  return Preview{std::move(png), picture.width, picture.height};
}

}  // namespace brindlewick_quicklook
