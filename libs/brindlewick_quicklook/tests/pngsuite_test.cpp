// Every valid PngSuite image decodes to the samples libpng gives, and every
// corrupt one fails; generated images add the filter types and sizes the
// suite leaves out.

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "brindlewick_quicklook/decode.hpp"
#include "bw_test/libpng_memory.hpp"
#include "bw_test/png.hpp"

namespace brindlewick_quicklook {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// The build has to define BW_FIXTURES_DIR. suite_files lists this directory while the
// parameterized tests are being registered, so a wrong path throws there, before a single test has
// run.
const fs::path SUITE = fs::path(BW_FIXTURES_DIR) / "pngsuite";

// A file that can't be opened gives an empty vector, not an error, so callers must check for that.
// Binary mode and the stream buffer iterators keep newline and whitespace bytes as they are.
Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// libpng's classic API with only its expansion transforms: palettes and low
// depths to 8 bits, tRNS to alpha, 16-bit samples swapped to host order. No
// gamma or colour handling, so the samples are the file's own.
std::optional<DecodedImage> reference_decode(const Bytes& bytes) {
  // With null error handlers libpng reports a fault by a longjmp to the buffer set up below. The
  // owning objects are declared outside that block because a jump out of it runs no destructors.
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::optional<DecodedImage> result;
  std::vector<png_bytep> rows;
  DecodedImage image;
  // setjmp gives 0 on the direct call. A libpng error comes back here with another value, skips
  // the block and leaves result empty, which callers read as a rejected file.
  if (setjmp(png_jmpbuf(png)) == 0) {
    bw_test::LibpngMemory memory{bytes};
    bw_test::read_from(png, memory);
    png_read_info(png, info);
    png_set_expand(png);
    if (png_get_bit_depth(png, info) == 16) png_set_swap(png);
    png_set_interlace_handling(png);
    // This brings info up to date with the transforms asked for above, so it must follow them and
    // come before the queries below. A 4-bit palette picture then reports depth 8 and 3 channels,
    // or 4 channels with tRNS.
    png_read_update_info(png, info);
    const unsigned depth = png_get_bit_depth(png, info);
    const unsigned n = png_get_channels(png, info);
    // The first index is 1 for 16-bit samples, the second is the channel count less one: 16-bit
    // with 2 channels picks GreyAlpha16.
    constexpr PixelLayout LAYOUTS[2][4] = {
        {PixelLayout::Grey8, PixelLayout::GreyAlpha8, PixelLayout::Rgb8, PixelLayout::Rgba8},
        {PixelLayout::Grey16, PixelLayout::GreyAlpha16, PixelLayout::Rgb16, PixelLayout::Rgba16}};
    image.width = png_get_image_width(png, info);
    image.height = png_get_image_height(png, info);
    image.layout = LAYOUTS[depth == 16 ? 1 : 0][n - 1];
    const std::size_t stride = png_get_rowbytes(png, info);
    image.samples.resize(stride * image.height);
    // The row pointers lead into one buffer whose rows follow each other without gaps. It must
    // have its full size first, since a later resize could move it and leave them dangling.
    for (std::uint32_t y = 0; y < image.height; ++y) rows.push_back(image.samples.data() + y * stride);
    png_read_image(png, rows.data());
    // Reading on to the end chunk makes libpng reject faults that come after the pixel data too.
    // Only then is the image handed to result.
    png_read_end(png, nullptr);
    result = std::move(image);
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return result;
}

// The reference runs first, so a file libpng itself refuses is reported as such and not blamed on
// decode_png. The fatal assertions leave only this helper; a calling loop goes on with its next
// case.
void expect_same_as_reference(const Bytes& bytes) {
  const auto expected = reference_decode(bytes);
  ASSERT_TRUE(expected.has_value()) << "libpng rejects it";
  const auto got = decode_png(bytes, MAX_SIDE);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->width, expected->width);
  EXPECT_EQ(got->height, expected->height);
  EXPECT_EQ(got->layout, expected->layout);
  // Comparing whole buffers would print megabytes on failure; report the first difference.
  ASSERT_EQ(got->samples.size(), expected->samples.size());
  // mismatch reads as many bytes from the second range as the first one holds, so the size check
  // above must come before it.
  const auto diff = std::mismatch(got->samples.begin(), got->samples.end(), expected->samples.begin());
  EXPECT_TRUE(diff.first == got->samples.end())
      << "first different sample byte at " << (diff.first - got->samples.begin());
}

std::vector<std::string> suite_files() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(SUITE)) {
    if (entry.path().extension() == ".png") names.push_back(entry.path().filename().string());
  }
  // Directory order is unspecified; sorting gives the tests the same order on each machine.
  std::sort(names.begin(), names.end());
  return names;
}

// Why each corrupt file fails: its own fault, not some later one.
std::string corruption_text(const std::string& name) {
  static const std::map<std::string, std::string, std::less<>> TEXTS{{"xc1n0g08", "invalid colour type"},
                                                                     {"xc9n2c08", "invalid colour type"},
                                                                     {"xcrn0g04", "not a PNG file"},
                                                                     {"xlfn0g04", "not a PNG file"},
                                                                     {"xs1n0g01", "not a PNG file"},
                                                                     {"xs2n0g01", "not a PNG file"},
                                                                     {"xs4n0g01", "not a PNG file"},
                                                                     {"xs7n0g01", "not a PNG file"},
                                                                     {"xcsn0g01", "checksum mismatch in IDAT chunk"},
                                                                     {"xhdn0g08", "checksum mismatch in IHDR chunk"},
                                                                     {"xd0n2c08", "invalid bit depth"},
                                                                     {"xd3n2c08", "invalid bit depth"},
                                                                     {"xd9n2c08", "invalid bit depth"},
                                                                     {"xdtn0g01", "missing IDAT chunk"}};
  // The table is keyed by the name up to its first dot, so "xc1n0g08.png" looks up "xc1n0g08". A
  // corrupt file without an entry gets a text that shows up in the failed comparison.
  const auto it = TEXTS.find(name.substr(0, name.find('.')));
  return it == TEXTS.end() ? "(a corrupt file not in the table)" : it->second;
}

class PngSuite : public testing::TestWithParam<std::string> {};

TEST_P(PngSuite, DecodesLikeLibpngOrFailsWhenCorrupt) {
  const Bytes bytes = read_file(SUITE / GetParam());
  // read_file doesn't report failure, so this stops an unreadable file before the decoder's error
  // for empty input can be mistaken for a result.
  ASSERT_FALSE(bytes.empty());
  // The leading x is what marks the suite's corrupt files. For them an error alone is not enough:
  // it must equal the one in the table.
  if (GetParam().starts_with("x")) {
    const auto got = decode_png(bytes, MAX_SIDE);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), QuickLookError::preview_unreadable(corruption_text(GetParam())));
  } else {
    expect_same_as_reference(bytes);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, PngSuite, testing::ValuesIn(suite_files()),
                         [](const testing::TestParamInfo<std::string>& info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, so the extension is cut off. Two files that differ only after
                           // the first dot would clash.
                           return info.param.substr(0, info.param.find('.'));
                         });

// A deterministic mix of smooth and random samples, so every filter has work to do.
Bytes varied_rows(std::size_t size, std::uint32_t seed) {
  Bytes rows(size);
  std::uint32_t s = seed;
  for (std::size_t i = 0; i < size; ++i) {
    s = s * 1103515245u + 12345u;
    // Blocks of 64 bytes alternate: bytes 0 to 63 are a ramp (i = 10 gives 14), 64 to 127 are
    // noise, and so on. The noise takes the generator's top byte because its low bits repeat after
    // short periods.
    rows[i] = (i / 64) % 2 == 0 ? static_cast<std::uint8_t>(i * 7 / 5) : static_cast<std::uint8_t>(s >> 24);
  }
  return rows;
}

TEST(GeneratedPng, EveryFilterAtEveryPixelSizeDecodesLikeLibpng) {
  struct Case {
    std::uint8_t depth, colour;
  };
  // Pixel sizes 1 (packed and 8-bit), 2, 3, 4, 6 and 8 bytes.
  const Case cases[] = {{1, bw_test::PNG_GREY}, {2, bw_test::PNG_PALETTE},    {4, bw_test::PNG_GREY},
                        {8, bw_test::PNG_GREY}, {8, bw_test::PNG_GREY_ALPHA}, {8, bw_test::PNG_RGB},
                        {8, bw_test::PNG_RGBA}, {16, bw_test::PNG_GREY},      {16, bw_test::PNG_GREY_ALPHA},
                        {16, bw_test::PNG_RGB}, {16, bw_test::PNG_RGBA}};
  for (const Case& c : cases) {
    for (std::uint8_t interlace = 0; interlace < 2; ++interlace) {
      SCOPED_TRACE(testing::Message() << "depth " << int{c.depth} << " colour " << int{c.colour} << " interlace "
                                      << int{interlace});
      bw_test::PngImage image = bw_test::png_image(37, 29, c.depth, c.colour);
      image.rows = varied_rows(bw_test::png_row_bytes(37, c.depth, c.colour) * 29, c.depth * 31u + c.colour);
      // Two bits per pixel give indices 0 to 3, so four entries of three bytes cover whatever
      // index the random rows hold.
      if (c.colour == bw_test::PNG_PALETTE) image.palette = varied_rows(3 * 4, 5);
      image.interlace = interlace;
      // The list names all five PNG filter types: none, sub, up, average and Paeth.
      image.filters = {0, 1, 2, 3, 4, 4, 3, 1};
      expect_same_as_reference(image.encode());
    }
  }
}

TEST(GeneratedPng, LargeImageSpanningManyInflateRoundsDecodesLikeLibpng) {
  // 2048 x 300 RGBA with noise: rows cross IDAT chunk edges and inflate rounds, and back-references reach
  // across rounds.
  bw_test::PngImage image = bw_test::png_image(2048, 300, 8, bw_test::PNG_RGBA);
  image.rows = varied_rows(2048 * 4 * 300, 7);
  image.filters = {4, 1, 2, 3, 0};
  image.idat_split = 10'000;
  expect_same_as_reference(image.encode());
  image.interlace = 1;
  image.color_type = bw_test::PNG_RGB;
  image.bit_depth = 16;
  // The same image object is reused, so the rows must be rebuilt whenever layout or width changes.
  // 16-bit RGB takes 3 x 2 = 6 bytes per pixel.
  image.rows = varied_rows(2048 * 6 * 300, 9);
  expect_same_as_reference(image.encode());
  // 16-bit rows put into host order band by band, of a width whose rows do not start on 16-byte boundaries.
  image.interlace = 0;
  // A row is now 2047 x 6 = 12282 bytes, 10 more than a multiple of 16, so the start of each row
  // shifts against a 16-byte boundary.
  image.width = 2047;
  image.rows = varied_rows(2047 * 6 * 300, 11);
  expect_same_as_reference(image.encode());
}

}  // namespace
}  // namespace brindlewick_quicklook
