// PNG decoding followed by scaling into a box taken from the input: a
// thumbnail always has width x height x 4 bytes and fits the box, the same
// bytes give the same answer twice, every resampling path the processor
// runs gives the same answer as the one scaled picks, and png_thumbnail,
// which resamples rows as they are decoded, gives the answer of the two steps.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "brindlewick_quicklook/decode.hpp"
#include "brindlewick_quicklook/thumbnail.hpp"
#include "../libs/brindlewick_quicklook/src/scale_kernels.hpp"
#include "fuzz_support.hpp"

namespace bq = brindlewick_quicklook;

namespace {

/// A box side from two bytes: mostly 1 to 2100 pixels in sixteenths, sometimes
/// a value fit must refuse.
double side(std::uint16_t v) {
  switch (v % 61) {
    case 0: return 0.0;
    case 1: return 0.5;
    case 2: return NAN;
    case 3: return INFINITY;
    default: return 1.0 + static_cast<double>(v % 33600) / 16.0;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  bw_fuzz::Steering steer({data, size});
  const std::uint16_t width_bits = steer.u16();
  const double box_w = side(width_bits);
  const double box_h = side(steer.u16());
  std::vector<std::uint8_t> file(steer.rest().begin(), steer.rest().end());
  // The top bit of the width asks for the chunk checksums to be made good, so
  // that mutated image data gets decoded instead of refused at its chunk.
  if ((width_bits & 0x8000) != 0) bw_fuzz::repair_png_checksums(file);
  const std::span<const std::uint8_t> png(file);

  auto decoded = bq::decode_png(png, bq::MAX_SIDE);
  auto again = bq::decode_png(png, bq::MAX_SIDE);
  const auto streamed = bq::png_thumbnail(png, box_w, box_h);
  BW_FUZZ_CHECK(decoded.has_value() == again.has_value());
  if (!decoded) {
    BW_FUZZ_CHECK(decoded.error() == again.error());
    BW_FUZZ_CHECK(!streamed && streamed.error() == decoded.error());
    BW_FUZZ_CHECK(decoded.error().kind() == bq::QuickLookError::Kind::PreviewUnreadable ||
                  decoded.error().kind() == bq::QuickLookError::Kind::NothingShown);
    BW_FUZZ_CHECK(bw_fuzz::one_line(decoded.error().message()));
    return 0;
  }
  const bq::DecodedImage& image = *decoded;
  BW_FUZZ_CHECK(image.width >= 1 && image.width <= bq::MAX_SIDE && image.height >= 1 && image.height <= bq::MAX_SIDE);
  BW_FUZZ_CHECK(image.samples.size() ==
                std::size_t{image.width} * image.height * bq::channels(image.layout) * bq::sample_bytes(image.layout));
  BW_FUZZ_CHECK(image.layout == again->layout && image.samples == again->samples);

  const auto fitted = bq::fit(image.width, image.height, box_w, box_h);
  // Every path is compared on small pictures only, which is where the vector
  // paths have their edge cases; a large one is scaled twice on the fastest.
  constexpr std::uint64_t COMPARED_PIXELS = 1 << 18;  // source plus thumbnail, inclusive
  const std::uint64_t pixels =
      std::uint64_t{image.width} * image.height + (fitted ? std::uint64_t{fitted->width} * fitted->height : 0);
  const bool every_path = pixels <= COMPARED_PIXELS;
  auto thumb =
      every_path ? bq::scaled(bq::DecodedImage(image), box_w, box_h) : bq::scaled(std::move(*decoded), box_w, box_h);
  if (every_path) {
    for (const auto path : kesto_brindlewick_format::ISAS) {
      if (!bq::scale_detail::isa_available(path)) continue;
      const auto on_path = bq::scale_detail::scaled_on(path, bq::DecodedImage(image), box_w, box_h);
      BW_FUZZ_CHECK(on_path.has_value() == thumb.has_value());
      if (thumb) {
        BW_FUZZ_CHECK(on_path->width == thumb->width && on_path->height == thumb->height);
        BW_FUZZ_CHECK(on_path->pixels == thumb->pixels);
      } else {
        BW_FUZZ_CHECK(on_path.error() == thumb.error());
      }
    }
  }
  BW_FUZZ_CHECK(streamed.has_value() == thumb.has_value());
  if (!thumb) {
    BW_FUZZ_CHECK(streamed.error() == thumb.error());
    BW_FUZZ_CHECK(!fitted || thumb.error().kind() == bq::QuickLookError::Kind::PreviewUnreadable);
    BW_FUZZ_CHECK(bw_fuzz::one_line(thumb.error().message()));
    return 0;
  }
  BW_FUZZ_CHECK(fitted && fitted->width == thumb->width && fitted->height == thumb->height);
  BW_FUZZ_CHECK(thumb->width >= 1 && thumb->height >= 1);
  BW_FUZZ_CHECK(thumb->width <= std::min(box_w, 2048.0) && thumb->height <= std::min(box_h, 2048.0));
  BW_FUZZ_CHECK(thumb->pixels.size() == std::size_t{thumb->width} * thumb->height * 4);
  BW_FUZZ_CHECK(streamed->source_width == image.width && streamed->source_height == image.height);
  BW_FUZZ_CHECK(streamed->thumbnail.width == thumb->width && streamed->thumbnail.height == thumb->height);
  BW_FUZZ_CHECK(streamed->thumbnail.pixels == thumb->pixels);

  if (!every_path) {
    auto thumb_again = bq::scaled(std::move(*again), box_w, box_h);
    BW_FUZZ_CHECK(thumb_again && thumb_again->pixels == thumb->pixels);
  }
  return 0;
}
