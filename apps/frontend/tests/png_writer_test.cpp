// The PNG writer: what it writes decodes to exactly the pixels given, and the
// text chunks it adds carry their checksums.

#include "brindlewick_frontend/png_writer.hpp"

#include <gtest/gtest.h>
#include <spng.h>
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace brindlewick_frontend {
namespace {

// Checks the PNG writer by decoding its output with libspng and comparing size, colour type, depth
// and pixels, and checks the text chunks by reading their bytes directly. The pictures are a flat
// fill or noise from a fixed seed, so a failing one can be made again. The decoder records its
// errors as expectations and carries on, so a broken file fails the test that called it.
struct Decoded {
  std::uint32_t width = 0, height = 0;
  std::uint8_t color_type = 0, bit_depth = 0;
  std::vector<std::uint8_t> pixels;
};

Decoded decode(std::span<const std::uint8_t> png) {
  std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(0), spng_ctx_free);
  // Checksums are checked, not ignored: a wrong CRC must fail the test.
  EXPECT_EQ(spng_set_crc_action(ctx.get(), SPNG_CRC_ERROR, SPNG_CRC_ERROR), 0);
  EXPECT_EQ(spng_set_png_buffer(ctx.get(), png.data(), png.size()), 0);
  spng_ihdr ihdr{};
  EXPECT_EQ(spng_get_ihdr(ctx.get(), &ihdr), 0);
  std::size_t size = 0;
  // SPNG_FMT_PNG keeps the file's own pixel format, so the decoded bytes compare directly with the
  // input.
  EXPECT_EQ(spng_decoded_image_size(ctx.get(), SPNG_FMT_PNG, &size), 0);
  Decoded out{ihdr.width, ihdr.height, ihdr.color_type, ihdr.bit_depth, std::vector<std::uint8_t>(size)};
  EXPECT_EQ(spng_decode_image(ctx.get(), out.pixels.data(), size, SPNG_FMT_PNG, 0), 0);
  return out;
}

std::vector<std::uint8_t> noise(std::size_t n, std::uint32_t seed) {
  std::vector<std::uint8_t> out(n);
  for (auto& b : out) {
    // The unsigned product wraps at 32 bits by design. The top byte is used because the low bits
    // of such a generator repeat after few steps.
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(seed >> 24);
  }
  return out;
}

TEST(PngWriter, RoundTripsExactPixels) {
  // Odd widths, one row, one column, a flat picture, noise that deflate cannot
  // shrink, and a picture large enough to need several output steps.
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{1, 1}, {3, 1}, {1, 5}, {7, 3}, {257, 129}, {1024, 1024}};
  for (auto [w, h] : sizes) {
    for (bool flat : {false, true}) {
      SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + (flat ? " flat" : " noise"));
      const std::size_t n = std::size_t{w} * h * 4;
      const auto pixels = flat ? std::vector<std::uint8_t>(n, 200) : noise(n, w * 31 + h);
      auto png = encode_rgba8(pixels, w, h);
      ASSERT_TRUE(png) << png.error();
      const Decoded decoded = decode(*png);
      EXPECT_EQ(decoded.width, w);
      EXPECT_EQ(decoded.height, h);
      EXPECT_EQ(decoded.color_type, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA);
      EXPECT_EQ(decoded.bit_depth, 8);
      EXPECT_TRUE(decoded.pixels == pixels);
    }
  }
}

TEST(PngWriter, RefusesAPixelCountThatDoesNotMatch) {
  const std::vector<std::uint8_t> four(4, 0);
  // Four bytes are one RGBA pixel, and 2 by 1 would need eight.
  EXPECT_FALSE(encode_rgba8(four, 2, 1));
  EXPECT_FALSE(encode_rgba8(four, 0, 1));
  // Zero bytes do match a picture of 0 by 0, so here the empty sides themselves must be refused.
  EXPECT_FALSE(encode_rgba8({}, 0, 0));
  // The byte count is right for this width, so only the limit on the side can refuse it.
  EXPECT_FALSE(encode_rgba8(std::vector<std::uint8_t>(std::size_t{MAX_PNG_SIDE + 1} * 4), MAX_PNG_SIDE + 1, 1));
  EXPECT_TRUE(encode_rgba8(four, 1, 1));
}

// PNG stores its numbers with the highest byte first; four bytes must be there from the given
// position.
std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

TEST(PngTextChunks, GoBeforeIendWithTheirChecksums) {
  // Signature and an IEND chunk are all the insertion looks at.
  EncodedBytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0,    0,
                      0,    0,   'I', 'E', 'N',  'D',  0xAE, 0x42, 0x60, 0x82};
  const std::pair<std::string_view, std::string> texts[] = {{"Thumb::Image::Width", "1200"}};
  const auto out = with_text_chunks(png, texts);
  ASSERT_TRUE(out.has_value());
  const std::string chunk_data = std::string("Thumb::Image::Width") + '\0' + "1200";
  // A chunk adds 12 bytes to its data: length, type and checksum, 4 each. The data is 19 + 1 + 4 =
  // 24 bytes, so 20 grow to 56.
  ASSERT_EQ(out->size(), png.size() + 12 + chunk_data.size());
  EXPECT_EQ(be32(*out, 8), chunk_data.size());
  EXPECT_EQ(std::string(out->begin() + 12, out->begin() + 16), "tEXt");
  EXPECT_EQ(std::string(out->begin() + 16, out->begin() + 16 + static_cast<long>(chunk_data.size())), chunk_data);
  // The checksum covers the type and the data but not the length.
  const std::string typed = "tEXt" + chunk_data;
  EXPECT_EQ(be32(*out, 16 + chunk_data.size()),
            ::crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size())));
  EXPECT_TRUE(std::equal(png.end() - 12, png.end(), out->end() - 12));

  // With its last byte gone, the file no longer ends in a whole IEND chunk.
  png.pop_back();
  EXPECT_FALSE(with_text_chunks(png, texts).has_value());
}

}  // namespace
}  // namespace brindlewick_frontend
