#pragma once
// Thumbnails: the preview fitted into a box and resampled with Catmull-Rom.

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "brindlewick_quicklook/decode.hpp"
#include "brindlewick_quicklook/error.hpp"

namespace brindlewick_quicklook {

/// Straight-alpha 8-bit RGBA pixels, rows top to bottom; exactly width x height x 4 bytes.
struct Thumbnail {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

/// Fits `picture` into the pixel box, converts it to 8-bit RGBA and resamples
/// it on premultiplied colours; the picture is taken over.
[[nodiscard]] std::expected<Thumbnail, QuickLookError> scaled(DecodedImage&& picture, double max_width,
                                                              double max_height);

/// A thumbnail and the pixel size of the stored preview it was made from,
/// which some front ends record beside it (the desktop's thumbnail caches do).
struct SizedThumbnail {
  Thumbnail thumbnail;
  std::uint32_t source_width = 0;
  std::uint32_t source_height = 0;
};

/// The thumbnail of the PNG file `png` for a box in pixels, with the picture's
/// own size: decode_png and then scaled, with their answers, in one pass over
/// the picture's rows that holds only the few the scaler still needs where it can.
[[nodiscard]] std::expected<SizedThumbnail, QuickLookError> png_thumbnail(std::span<const std::uint8_t> png,
                                                                          double max_width, double max_height);

/// The thumbnail of the document at `path` for a box in pixels, with the
/// preview's own size; fails exactly as finder_thumbnail does.
[[nodiscard]] std::expected<SizedThumbnail, QuickLookError> finder_sized_thumbnail(std::string_view path,
                                                                                   double max_width, double max_height);

/// The thumbnail of the document at `path` for a box in pixels.
[[nodiscard]] std::expected<Thumbnail, QuickLookError> finder_thumbnail(std::string_view path, double max_width,
                                                                        double max_height);

}  // namespace brindlewick_quicklook
