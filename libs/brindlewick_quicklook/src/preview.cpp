// The preview-panel answer: the stored PNG, checked by decoding it once.

#include "brindlewick_quicklook/decode.hpp"

namespace brindlewick_quicklook {

std::expected<Preview, QuickLookError> finder_preview(std::string_view path) {
  auto png = finder_png(path);
  if (!png) return std::unexpected(std::move(png.error()));
  // Quick Look gets the stored bytes, not a re-encoding; decoding only proves
  // they are a PNG within the limits and gives the content size.
  auto picture = decode_png(*png, MAX_SIDE);
  if (!picture) return std::unexpected(std::move(picture.error()));
  const std::uint32_t width = picture->width;
  const std::uint32_t height = picture->height;
  picture->samples = {};
  return Preview{std::move(*png), width, height};
}

}  // namespace brindlewick_quicklook
