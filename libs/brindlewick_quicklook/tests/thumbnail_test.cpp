// png_thumbnail: the rows of a picture resampled as they are decoded give what decode_png and
// then scaled give, byte for byte and failure for failure, in every layout and at every size.

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "brindlewick_quicklook/thumbnail.hpp"
#include "bw_test/png.hpp"

namespace brindlewick_quicklook {
namespace {

using bw_test::PngBytes;

// A picture of `colour` at `depth` whose samples are noise, every filter type in turn; a
// palette picture gets a palette of 256 entries, some of them see-through.
bw_test::PngImage noisy(std::uint32_t width, std::uint32_t height, std::uint8_t depth, std::uint8_t colour) {
  bw_test::PngImage image = bw_test::png_image(width, height, depth, colour);
  std::uint32_t s = width * 7919 + height;
  for (auto& b : image.rows) b = static_cast<std::uint8_t>((s = s * 1664525u + 1013904223u) >> 24);
  image.filters = {0, 1, 2, 3, 4, 4, 1};
  if (colour == bw_test::PNG_PALETTE) {
    for (int i = 0; i < 256 * 3; ++i) image.palette.push_back(static_cast<std::uint8_t>(i * 37));
    const int see_through = depth == 8 ? 100 : 1 << (depth - 1);  // no more than the depth can index
    for (int i = 0; i < see_through; ++i) image.trns.push_back(static_cast<std::uint8_t>(i * 5));
  }
  return image;
}

// The answer of the two steps, each on its own.
std::expected<SizedThumbnail, QuickLookError> in_two_steps(const PngBytes& png, double box_width, double box_height) {
  auto decoded = decode_png(png, MAX_SIDE);
  if (!decoded) return std::unexpected(decoded.error());
  const std::uint32_t width = decoded->width;
  const std::uint32_t height = decoded->height;
  auto thumbnail = scaled(std::move(*decoded), box_width, box_height);
  if (!thumbnail) return std::unexpected(thumbnail.error());
  return SizedThumbnail{std::move(*thumbnail), width, height};
}

// Expects png_thumbnail to answer as the two steps do; returns the failure's text, if any.
std::string expect_as_in_two_steps(const PngBytes& png, double box_width, double box_height, const std::string& name) {
  SCOPED_TRACE(name + " in " + std::to_string(box_width) + " x " + std::to_string(box_height));
  const auto expected = in_two_steps(png, box_width, box_height);
  const auto streamed = png_thumbnail(png, box_width, box_height);
  EXPECT_EQ(streamed.has_value(), expected.has_value());
  if (!expected || !streamed) {
    if (!expected && !streamed) EXPECT_EQ(streamed.error(), expected.error());
    return expected ? "" : expected.error().message();
  }
  EXPECT_EQ(streamed->source_width, expected->source_width);
  EXPECT_EQ(streamed->source_height, expected->source_height);
  EXPECT_EQ(streamed->thumbnail.width, expected->thumbnail.width);
  EXPECT_EQ(streamed->thumbnail.height, expected->thumbnail.height);
  EXPECT_TRUE(streamed->thumbnail.pixels == expected->thumbnail.pixels);
  return "";
}

TEST(PngThumbnail, GivesTheBytesOfDecodingAndThenScalingInEveryLayoutAndSize) {
  struct Case {
    const char* name;
    std::uint32_t width, height;
    std::uint8_t depth, colour;
    double box_width, box_height;
  };
  // Tall pictures take several bands of rows, so the ring of rows wraps; the boxes reduce,
  // enlarge, squeeze one side to a pixel, fit exactly (only converted) or are unusable.
  const Case cases[] = {
      {"rgba8 reduced", 300, 700, 8, bw_test::PNG_RGBA, 64, 64},
      {"rgba8 reduced a little", 257, 900, 8, bw_test::PNG_RGBA, 250, 850},
      {"rgba8 to one row", 40, 1500, 8, bw_test::PNG_RGBA, 40, 1},
      {"rgba8 to one pixel", 97, 600, 8, bw_test::PNG_RGBA, 1, 1},
      {"rgba8 enlarged", 23, 17, 8, bw_test::PNG_RGBA, 300, 300},
      {"rgba8 one row enlarged", 30, 1, 8, bw_test::PNG_RGBA, 90, 90},
      {"rgba8 at its own size", 50, 400, 8, bw_test::PNG_RGBA, 50, 400},
      {"rgba8 in an unusable box", 50, 40, 8, bw_test::PNG_RGBA, 0, 40},
      {"rgb8", 333, 520, 8, bw_test::PNG_RGB, 100, 100},
      {"grey8", 120, 777, 8, bw_test::PNG_GREY, 33, 200},
      {"grey-alpha8", 64, 640, 8, bw_test::PNG_GREY_ALPHA, 16, 16},
      {"grey4", 130, 400, 4, bw_test::PNG_GREY, 30, 30},
      {"palette8 with tRNS", 210, 500, 8, bw_test::PNG_PALETTE, 70, 70},
      {"palette2 with tRNS", 99, 300, 2, bw_test::PNG_PALETTE, 40, 40},
      {"rgba16", 180, 450, 16, bw_test::PNG_RGBA, 60, 60},
      {"rgb16", 77, 300, 16, bw_test::PNG_RGB, 500, 500},
  };
  for (const Case& c : cases) {
    const std::string failure =
        expect_as_in_two_steps(noisy(c.width, c.height, c.depth, c.colour).encode(), c.box_width, c.box_height, c.name);
    EXPECT_EQ(failure, c.box_width == 0 ? "the document shows nothing" : "") << c.name;
  }
  bw_test::PngImage interlaced = noisy(150, 260, 8, bw_test::PNG_RGBA);
  interlaced.interlace = 1;
  expect_as_in_two_steps(interlaced.encode(), 40, 40, "interlaced rgba8");
  bw_test::PngImage keyed = noisy(90, 350, 8, bw_test::PNG_RGB);
  keyed.trns = {0, 7, 0, 200, 0, 13};
  expect_as_in_two_steps(keyed.encode(), 20, 20, "rgb8 with a transparent colour");
  bw_test::PngImage split = noisy(200, 600, 8, bw_test::PNG_RGBA);
  split.idat_split = 1000;
  expect_as_in_two_steps(split.encode(), 50, 50, "rgba8 in many IDAT chunks");
}

TEST(PngThumbnail, FailsAsDecodingDoesWhereTheImageDataBreaksOffLate) {
  // Each picture breaks down well past its first band of rows, after rows have been resampled.
  bw_test::PngImage bad_filter = noisy(256, 900, 8, bw_test::PNG_RGBA);
  bad_filter.filters = std::vector<std::uint8_t>(899, 1);
  bad_filter.filters.push_back(7);
  EXPECT_EQ(expect_as_in_two_steps(bad_filter.encode(), 64, 64, "rgba8 with a filter type that does not exist"),
            "the embedded preview can't be read: invalid filter type");

  bw_test::PngImage bad_index = noisy(256, 900, 8, bw_test::PNG_PALETTE);
  bad_index.palette.resize(200 * 3);
  bad_index.trns.clear();
  for (std::size_t i = 0; i < bad_index.rows.size(); ++i) bad_index.rows[i] = static_cast<std::uint8_t>(i % 200);
  bad_index.rows[bad_index.rows.size() - 3] = 250;
  EXPECT_EQ(expect_as_in_two_steps(bad_index.encode(), 64, 64, "palette8 with an index past the palette"),
            "the embedded preview can't be read: palette index out of range");

  // The image data in chunks read one by one, the last ones missing or broken.
  bw_test::PngImage split = noisy(256, 900, 8, bw_test::PNG_RGBA);
  split.idat_split = 10'000;
  const PngBytes whole = split.encode();
  const PngBytes cut(whole.begin(), whole.end() - 40'000);
  EXPECT_EQ(expect_as_in_two_steps(cut, 64, 64, "rgba8 cut short"),
            "the embedded preview can't be read: truncated file");
  PngBytes broken = whole;
  broken[broken.size() - 20] ^= 0x01;  // in the last IDAT chunk's data
  EXPECT_EQ(expect_as_in_two_steps(broken, 64, 64, "rgba8 with a broken last chunk"),
            "the embedded preview can't be read: checksum mismatch in IDAT chunk");
}

}  // namespace
}  // namespace brindlewick_quicklook
