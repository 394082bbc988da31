// decode_png: the limits, the layouts it delivers, and corrupt input.

#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <string>

#include "brindlewick_quicklook/decode.hpp"
#include "bw_test/document.hpp"
#include "bw_test/png.hpp"

// Every allocation of this test program is counted, so that a test can state
// how much memory one decoding took at its peak. ThreadSanitizer's runtime
// defines the global allocation functions itself; its build only runs the
// concurrency tests, so there this program is built without the counting.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define BW_NO_COUNTING 1
#endif
#endif

namespace {
std::atomic<std::size_t> live_bytes{0};
std::atomic<std::size_t> peak_bytes{0};

#ifndef BW_NO_COUNTING
void* counted_alloc(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  const std::size_t now = live_bytes += malloc_usable_size(p);
  std::size_t peak = peak_bytes.load();
  while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
  }
  return p;
}

void counted_free(void* p) noexcept {
  if (p == nullptr) return;
  live_bytes -= malloc_usable_size(p);
  std::free(p);
}
#endif
}  // namespace

#ifndef BW_NO_COUNTING
void* operator new(std::size_t size) { return counted_alloc(size); }
void* operator new[](std::size_t size) { return counted_alloc(size); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }
#endif

namespace brindlewick_quicklook {
namespace {

using bw_test::concat;
using bw_test::png_chunk;
using bw_test::PngBytes;

/// Runs `decode_png` and reports the most memory it held at once beyond what was live before.
struct Measured {
  std::expected<DecodedImage, QuickLookError> result;
  std::size_t peak;
};
Measured decode_measured(std::span<const std::uint8_t> bytes, std::uint32_t max_side = MAX_SIDE) {
  const std::size_t before = live_bytes.load();
  peak_bytes = before;
  auto result = decode_png(bytes, max_side);
  return {std::move(result), peak_bytes.load() - before};
}

std::string failure_text(std::span<const std::uint8_t> bytes, std::uint32_t max_side = MAX_SIDE) {
  const auto got = decode_png(bytes, max_side);
  if (got) return "(decoded)";
  EXPECT_EQ(got.error().kind(), QuickLookError::Kind::PreviewUnreadable) << got.error().message();
  return got.error().text();
}

PngBytes header_only(std::uint32_t width, std::uint32_t height, std::uint8_t depth = 8,
                     std::uint8_t colour = bw_test::PNG_RGBA) {
  return concat({bw_test::png_signature(), png_chunk("IHDR", bw_test::ihdr_data(width, height, depth, colour)),
                 png_chunk("IEND", {})});
}

// A valid file split into its chunks, so one chunk can be broken, dropped or moved.
struct Chunks {
  std::vector<PngBytes> list;
  [[nodiscard]] PngBytes bytes() const {
    PngBytes out = bw_test::png_signature();
    for (const auto& c : list) out.insert(out.end(), c.begin(), c.end());
    return out;
  }
};
Chunks split(const PngBytes& file) {
  Chunks chunks;
  for (std::size_t at = 8; at + 12 <= file.size();) {
    const std::size_t length = (std::size_t{file[at]} << 24) | (std::size_t{file[at + 1]} << 16) |
                               (std::size_t{file[at + 2]} << 8) | file[at + 3];
    chunks.list.emplace_back(file.begin() + static_cast<std::ptrdiff_t>(at),
                             file.begin() + static_cast<std::ptrdiff_t>(at + 12 + length));
    at += 12 + length;
  }
  return chunks;
}
std::string type_of(const PngBytes& chunk) { return std::string(chunk.begin() + 4, chunk.begin() + 8); }

bw_test::PngImage noisy_rgba(std::uint32_t width, std::uint32_t height) {
  bw_test::PngImage image = bw_test::png_image(width, height, 8, bw_test::PNG_RGBA);
  std::uint32_t s = 1;
  for (auto& b : image.rows) b = static_cast<std::uint8_t>((s = s * 1664525u + 1013904223u) >> 24);
  return image;
}

std::uint16_t sample16(const DecodedImage& image, std::size_t index) {
  std::uint16_t v = 0;
  std::memcpy(&v, image.samples.data() + 2 * index, 2);
  return v;
}

TEST(DecodePngLimits, LargestPictureDecodesWithinTheMemoryLimit) {
  // 2048 x 2048 at 16-bit RGBA: 32 MiB of samples, the largest picture the limits let through.
  bw_test::PngImage image = bw_test::png_image(2048, 2048, 16, bw_test::PNG_RGBA);
  for (std::size_t i = 0; i < image.rows.size(); i += 2) image.rows[i] = static_cast<std::uint8_t>(i >> 14);  // row
  const PngBytes file = image.encode();
  const auto [result, peak] = decode_measured(file);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_EQ(result->width, 2048u);
  EXPECT_EQ(result->height, 2048u);
  EXPECT_EQ(result->layout, PixelLayout::Rgba16);
  EXPECT_EQ(result->samples.size(), 2048u * 2048u * 8u);
  EXPECT_EQ(sample16(*result, 4 * 2048 * 2047), 0xFF00);  // row 2047, first red sample
  EXPECT_LE(peak, MEMORY_LIMIT);
  EXPECT_LE(peak - result->samples.size(), 1u << 20) << "working memory beside the picture";
}

TEST(DecodePngLimits, HeaderDecidesBeforeAnythingIsAllocated) {
  struct Case {
    std::uint32_t width, height, max_side;
    std::uint8_t depth, colour;
    std::string text;
  };
  const Case cases[] = {
      {2049, 1, MAX_SIDE, 8, bw_test::PNG_RGBA, "Image size exceeds limit"},
      {1, 2049, MAX_SIDE, 8, bw_test::PNG_RGBA, "Image size exceeds limit"},
      {10, 10, 9, 8, bw_test::PNG_GREY, "Image size exceeds limit"},
      {0x7FFF'FFFF, 0x7FFF'FFFF, MAX_SIDE, 16, bw_test::PNG_RGBA, "Image size exceeds limit"},
      // Within the side limit but not the memory limit: 64 MiB of samples leave nothing for the decoder.
      {4096, 4096, 4096, 8, bw_test::PNG_RGBA, "Memory limit exceeded"},
      {4096, 2048, 4096, 16, bw_test::PNG_RGBA, "Memory limit exceeded"},
      {0x7FFF'FFFF, 0x7FFF'FFFF, UINT32_MAX, 16, bw_test::PNG_RGBA, "Memory limit exceeded"},
      // Within both: the header passes and the missing image data is what fails.
      {2048, 2048, MAX_SIDE, 16, bw_test::PNG_RGBA, "missing IDAT chunk"},
      {4096, 4096, 4096, 8, bw_test::PNG_GREY, "missing IDAT chunk"},
      {0, 1, MAX_SIDE, 8, bw_test::PNG_RGBA, "invalid image size"},
      {1, 0, MAX_SIDE, 8, bw_test::PNG_RGBA, "invalid image size"},
      {0x8000'0000, 1, UINT32_MAX, 8, bw_test::PNG_GREY, "invalid image size"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " within " << c.max_side);
    const PngBytes file = header_only(c.width, c.height, c.depth, c.colour);
    const auto [result, peak] = decode_measured(file, c.max_side);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), QuickLookError::preview_unreadable(c.text));
    EXPECT_LT(peak, 4096u);
  }
  EXPECT_EQ(decode_png(header_only(2049, 1), MAX_SIDE).error().message(),
            "the embedded preview can't be read: Image size exceeds limit");
}

// A tRNS chunk adds an alpha channel that the header does not show: 4096 x 4096 RGB is 48 MiB,
// its RGBA expansion the whole 64 MiB, so the limit must be tested again once tRNS is read.
TEST(DecodePngLimits, TransparencyCountsAgainstTheMemoryLimit) {
  const PngBytes key = {0, 1, 0, 2, 0, 3};
  for (const bool keyed : {false, true}) {
    SCOPED_TRACE(keyed ? "with tRNS" : "without tRNS");
    const PngBytes file =
        concat({bw_test::png_signature(), png_chunk("IHDR", bw_test::ihdr_data(4096, 4096, 8, bw_test::PNG_RGB)),
                keyed ? png_chunk("tRNS", key) : PngBytes{}, png_chunk("IDAT", {}), png_chunk("IEND", {})});
    const auto [result, peak] = decode_measured(file, 4096);
    ASSERT_FALSE(result.has_value());
    if (keyed) {
      EXPECT_EQ(result.error(), QuickLookError::preview_unreadable("Memory limit exceeded"));
      EXPECT_LT(peak, 4096u);
    } else {
      EXPECT_NE(result.error().text(), "Memory limit exceeded");
    }
  }
}

TEST(DecodePngLimits, SideEqualToTheLimitPasses) {
  for (auto [w, h] : {std::pair{2048u, 1u}, std::pair{1u, 2048u}}) {
    const auto got = decode_png(bw_test::png_image(w, h, 8, bw_test::PNG_GREY).encode(), MAX_SIDE);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(got->samples.size(), 2048u);
  }
}

TEST(DecodePngInput, OtherFormatsAndEmptyInputAreNotPng) {
  std::ifstream in(std::filesystem::path(BW_FIXTURES_DIR) / "red_2x2.jpg", std::ios::binary);
  const PngBytes jpeg(std::istreambuf_iterator<char>(in), {});
  ASSERT_GT(jpeg.size(), 100u);
  EXPECT_EQ(failure_text(jpeg), "not a PNG file");
  EXPECT_EQ(failure_text({}), "not a PNG file");
  EXPECT_EQ(failure_text(bw_test::png_signature()), "truncated file");
}

TEST(DecodePngInput, EveryTruncationFails) {
  bw_test::PngImage image = noisy_rgba(9, 7);
  image.idat_split = 50;
  const PngBytes file = image.encode();
  ASSERT_TRUE(decode_png(file, MAX_SIDE).has_value());
  for (std::size_t n = 0; n < file.size(); ++n) {
    const auto got = decode_png(bw_test::truncated(file, n), MAX_SIDE);
    ASSERT_FALSE(got.has_value()) << "decoded from the first " << n << " bytes";
    EXPECT_EQ(got.error().kind(), QuickLookError::Kind::PreviewUnreadable);
  }
}

TEST(DecodePngInput, EveryChunkChecksumIsVerified) {
  bw_test::PngImage image = noisy_rgba(16, 16);
  image.idat_split = 300;
  image.trns.clear();
  Chunks chunks = split(image.encode());
  chunks.list.insert(chunks.list.begin() + 1, png_chunk("tEXt", bw_test::to_bytes("Title\0x")));
  ASSERT_TRUE(decode_png(chunks.bytes(), MAX_SIDE).has_value());
  ASSERT_GE(chunks.list.size(), 5u);
  // The last IDAT and IEND are checked too, though the pixels are complete without them.
  for (std::size_t i = 0; i < chunks.list.size(); ++i) {
    Chunks broken = chunks;
    broken.list[i].back() ^= 0x01;
    SCOPED_TRACE(type_of(chunks.list[i]) + " chunk " + std::to_string(i));
    EXPECT_EQ(failure_text(broken.bytes()), "checksum mismatch in " + type_of(chunks.list[i]) + " chunk");
  }
}

TEST(DecodePngInput, ImageDataMustBeACompleteZlibStream) {
  const bw_test::PngImage image = noisy_rgba(8, 8);
  const PngBytes header = concat({bw_test::png_signature(), png_chunk("IHDR", bw_test::ihdr_data(8, 8, 8, 6))});
  const PngBytes iend = png_chunk("IEND", {});
  auto with_data = [&](const PngBytes& z) { return concat({header, png_chunk("IDAT", z), iend}); };
  const PngBytes z = bw_test::zlib_compress(image.filtered());

  PngBytes bad_adler = z;
  bad_adler.back() ^= 0xFF;
  EXPECT_EQ(failure_text(with_data(bad_adler)), "image data checksum mismatch");
  EXPECT_EQ(failure_text(with_data(bw_test::truncated(z, z.size() - 4))), "image data too short");
  EXPECT_EQ(failure_text(with_data(bw_test::truncated(z, z.size() / 2))), "image data too short");
  auto with_flags = [&](std::uint8_t cmf, std::uint8_t flags) {  // FCHECK made right in the low five bits
    PngBytes changed = z;
    changed[0] = cmf;
    changed[1] = static_cast<std::uint8_t>(flags + (31 - (cmf * 256 + flags) % 31) % 31);
    return with_data(changed);
  };
  EXPECT_EQ(failure_text(with_flags(0x78, 0x20)), "invalid zlib header in image data");  // preset dictionary
  EXPECT_EQ(failure_text(with_flags(0x88, 0x00)), "invalid zlib header in image data");  // 64 KiB window
  EXPECT_EQ(failure_text(with_flags(0x79, 0x00)), "invalid zlib header in image data");  // not deflate
  PngBytes bad_check = z;
  bad_check[1] ^= 0x01;
  EXPECT_EQ(failure_text(with_data(bad_check)), "invalid zlib header in image data");
  EXPECT_TRUE(decode_png(with_flags(0x28, 0x00), MAX_SIDE).has_value());  // a smaller window is fine
  // Rows short of the picture, and a filter type that does not exist.
  PngBytes short_rows = image.filtered();
  short_rows.resize(short_rows.size() - 33);
  EXPECT_EQ(failure_text(with_data(bw_test::zlib_compress(short_rows))), "image data too short");
  PngBytes bad_filter = image.filtered();
  bad_filter[33] = 5;
  EXPECT_EQ(failure_text(with_data(bw_test::zlib_compress(bad_filter))), "invalid filter type");
  // Surplus inflated bytes after the last row are ignored, as common decoders
  // do, up to 64 KiB; beyond that the stream is refused, not inflated to its
  // end (a megabyte of it would unpack to a gigabyte).
  for (const std::size_t extra :
       {std::size_t{40}, std::size_t{64} << 10, (std::size_t{64} << 10) + 1, std::size_t{8} << 20}) {
    SCOPED_TRACE(extra);
    PngBytes surplus = image.filtered();
    surplus.insert(surplus.end(), extra, 0);
    const PngBytes file = with_data(bw_test::zlib_compress(surplus));
    if (extra <= (std::size_t{64} << 10)) {
      EXPECT_TRUE(decode_png(file, MAX_SIDE).has_value());
    } else {
      EXPECT_EQ(failure_text(file), "too much image data");
    }
  }
}

TEST(DecodePngInput, ChunksOutOfPlaceFail) {
  const bw_test::PngImage image = noisy_rgba(8, 8);
  const Chunks good = split(image.encode());  // IHDR IDAT IEND
  ASSERT_EQ(type_of(good.list[1]), "IDAT");
  const PngBytes text = png_chunk("tEXt", bw_test::to_bytes("a"));

  Chunks interrupted = good;  // IHDR IDAT tEXt IDAT IEND
  interrupted.list.insert(interrupted.list.begin() + 2, {text, png_chunk("IDAT", {})});
  EXPECT_EQ(failure_text(interrupted.bytes()), "IDAT chunks not consecutive");
  bw_test::PngImage split_image = image;
  split_image.idat_split = 100;
  Chunks interrupted_early = split(split_image.encode());  // the stream cut short by the interruption
  interrupted_early.list.insert(interrupted_early.list.begin() + 2, text);
  EXPECT_EQ(failure_text(interrupted_early.bytes()), "image data too short");
  Chunks unknown = good;
  unknown.list.insert(unknown.list.begin() + 1, png_chunk("ABCD", {}));
  EXPECT_EQ(failure_text(unknown.bytes()), "unknown critical chunk ABCD");
  Chunks late_header = good;
  late_header.list.insert(late_header.list.end() - 1, good.list[0]);
  EXPECT_EQ(failure_text(late_header.bytes()), "misplaced IHDR chunk");
  Chunks no_end = good;
  no_end.list.pop_back();
  EXPECT_EQ(failure_text(no_end.bytes()), "truncated file");
  Chunks first_not_header = good;
  std::swap(first_not_header.list[0], first_not_header.list[1]);
  EXPECT_EQ(failure_text(first_not_header.bytes()), "missing IHDR chunk");
  Chunks bad_type = good;
  bad_type.list.insert(bad_type.list.begin() + 1, png_chunk("tE1t", {}));
  EXPECT_EQ(failure_text(bad_type.bytes()), "invalid chunk type");
  // An ancillary chunk after the image data is skipped, like any unknown ancillary chunk.
  Chunks trailing_text = good;
  trailing_text.list.insert(trailing_text.list.end() - 1, text);
  EXPECT_TRUE(decode_png(trailing_text.bytes(), MAX_SIDE).has_value());
}

// One row of each case, with the samples the decoder must deliver.
struct LayoutCase {
  const char* name;
  std::uint8_t depth, colour;
  std::vector<std::uint8_t> row, palette, trns;
  std::uint32_t width;
  PixelLayout layout;
  std::vector<std::uint16_t> samples;  // 8- or 16-bit values, in output order
};

TEST(DecodePngLayouts, LowDepthsPalettesAndTransparencyExpand) {
  using L = PixelLayout;
  const LayoutCase cases[] = {
      {"grey 1-bit", 1, 0, {0b1011'0000}, {}, {}, 4, L::Grey8, {255, 0, 255, 255}},
      {"grey 2-bit", 2, 0, {0b0001'1011}, {}, {}, 4, L::Grey8, {0, 85, 170, 255}},
      {"grey 4-bit", 4, 0, {0x0F, 0x71}, {}, {}, 3, L::Grey8, {0, 255, 119}},
      {"grey 2-bit keyed", 2, 0, {0b0001'1011}, {}, {0, 1}, 4, L::GreyAlpha8, {0, 255, 85, 0, 170, 255, 255, 255}},
      {"grey 8-bit keyed", 8, 0, {7, 8}, {}, {0, 8}, 2, L::GreyAlpha8, {7, 255, 8, 0}},
      {"grey 16-bit", 16, 0, {0x12, 0x34, 0xFF, 0xFE}, {}, {}, 2, L::Grey16, {0x1234, 0xFFFE}},
      {"grey 16-bit keyed",
       16,
       0,
       {0x12, 0x34, 0xFF, 0xFE},
       {},
       {0xFF, 0xFE},
       2,
       L::GreyAlpha16,
       {0x1234, 0xFFFF, 0xFFFE, 0}},
      {"grey alpha 16-bit", 16, 4, {1, 2, 3, 4}, {}, {}, 1, L::GreyAlpha16, {0x0102, 0x0304}},
      {"rgb 8-bit keyed", 8, 2, {1, 2, 3, 1, 2, 4}, {}, {0, 1, 0, 2, 0, 3}, 2, L::Rgba8, {1, 2, 3, 0, 1, 2, 4, 255}},
      {"rgb 16-bit keyed", 16, 2, {0, 1, 0, 2, 0, 3}, {}, {0, 1, 0, 2, 0, 3}, 1, L::Rgba16, {1, 2, 3, 0}},
      {"rgba 16-bit", 16, 6, {1, 2, 3, 4, 5, 6, 7, 8}, {}, {}, 1, L::Rgba16, {0x0102, 0x0304, 0x0506, 0x0708}},
      {"palette 1-bit",
       1,
       3,
       {0b0100'0000},
       {10, 20, 30, 40, 50, 60},
       {},
       3,
       L::Rgb8,
       {10, 20, 30, 40, 50, 60, 10, 20, 30}},
      {"palette 4-bit, tRNS shorter than PLTE",
       4,
       3,
       {0x01, 0x20},
       {1, 1, 1, 2, 2, 2, 3, 3, 3},
       {9},
       3,
       L::Rgba8,
       {1, 1, 1, 9, 2, 2, 2, 255, 3, 3, 3, 255}},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    bw_test::PngImage image = bw_test::png_image(c.width, 1, c.depth, c.colour);
    image.rows = c.row;
    image.palette = c.palette;
    image.trns = c.trns;
    const auto got = decode_png(image.encode(), MAX_SIDE);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(got->layout, c.layout);
    std::vector<std::uint16_t> samples;
    for (std::size_t i = 0; i < got->samples.size() / sample_bytes(got->layout); ++i) {
      samples.push_back(sample_bytes(got->layout) == 2 ? sample16(*got, i) : got->samples[i]);
    }
    EXPECT_EQ(samples, c.samples);
  }
}

TEST(DecodePngLayouts, BadPalettesAndTransparencyFail) {
  struct Case {
    const char* name;
    std::uint8_t depth, colour;
    std::vector<std::uint8_t> row, palette, trns;
    std::string text;
  };
  const Case cases[] = {
      {"palette image without PLTE", 8, 3, {0}, {}, {}, "missing PLTE chunk"},
      {"index past the palette", 8, 3, {2}, {1, 1, 1, 2, 2, 2}, {}, "palette index out of range"},
      {"PLTE not whole entries", 8, 3, {0}, {1, 1, 1, 2}, {}, "invalid PLTE chunk"},
      {"PLTE in a grey image", 8, 0, {0}, {1, 1, 1}, {}, "PLTE chunk in a grey image"},
      {"tRNS longer than PLTE", 8, 3, {0}, {1, 1, 1}, {1, 2}, "invalid tRNS chunk"},
      {"grey tRNS of the wrong length", 8, 0, {0}, {}, {0, 1, 2}, "invalid tRNS chunk"},
      {"tRNS with an alpha channel", 8, 6, {0, 0, 0, 0}, {}, {0, 1}, "invalid tRNS chunk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bw_test::PngImage image = bw_test::png_image(1, 1, c.depth, c.colour);
    image.rows = c.row;
    image.palette = c.palette;
    image.trns = c.trns;
    EXPECT_EQ(failure_text(image.encode()), c.text);
  }
}

// Rows are unfiltered a band at a time, but faults are reported in row
// order: a bad palette index above a row with an unknown filter type is the
// failure, and a bad index in the last pixel of a long row is caught.
TEST(DecodePngLayouts, TheFirstBadRowDecidesTheFailure) {
  constexpr std::uint32_t WIDTH = 40;
  const std::vector<std::uint8_t> palette{1, 1, 1, 2, 2, 2};  // two entries
  struct Case {
    const char* name;
    std::uint32_t bad_index_row;  // the row whose last index is 2 (none past the picture)
    std::uint32_t bad_filter_row;
    std::string text;
  };
  const Case cases[] = {
      {"bad index above a bad filter type", 1, 2, "palette index out of range"},
      {"bad filter type above a bad index", 2, 1, "invalid filter type"},
      {"bad index in the last row", 3, 9, "palette index out of range"},
      {"bad filter type in the last row", 9, 3, "invalid filter type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bw_test::PngImage image = bw_test::png_image(WIDTH, 4, 8, bw_test::PNG_PALETTE);
    image.palette = palette;
    image.rows.assign(std::size_t{WIDTH} * 4, 1);
    if (c.bad_index_row < 4) image.rows[std::size_t{c.bad_index_row} * WIDTH + WIDTH - 1] = 2;
    PngBytes filtered = image.filtered();
    if (c.bad_filter_row < 4) filtered[std::size_t{c.bad_filter_row} * (WIDTH + 1)] = 5;
    const PngBytes file = concat({bw_test::png_signature(), png_chunk("IHDR", bw_test::ihdr_data(WIDTH, 4, 8, 3)),
                                  png_chunk("PLTE", palette), png_chunk("IDAT", bw_test::zlib_compress(filtered)),
                                  png_chunk("IEND", {})});
    EXPECT_EQ(failure_text(file), c.text);
  }
}

TEST(DecodePngLayouts, InterlacedAndPlainGiveTheSameSamples) {
  for (std::uint32_t size : {1u, 2u, 5u, 9u, 33u}) {
    bw_test::PngImage image = noisy_rgba(size, size + 3);
    const auto plain = decode_png(image.encode(), MAX_SIDE);
    image.interlace = 1;
    const auto interlaced = decode_png(image.encode(), MAX_SIDE);
    ASSERT_TRUE(plain.has_value() && interlaced.has_value());
    EXPECT_EQ(plain->samples, interlaced->samples) << size;
    EXPECT_EQ(plain->samples, image.rows) << size;
  }
}

TEST(DecodePngInput, DamagedBytesNeverDecodeOutsideTheRules) {
  // Flipping bytes anywhere must give a picture of the declared size or a decoding failure, never a crash or
  // a read outside the input (the sanitizer builds run this too).
  bw_test::PngImage image = noisy_rgba(12, 10);
  image.interlace = 1;
  image.filters = {0, 1, 2, 3, 4};
  image.idat_split = 64;
  const PngBytes file = image.encode();
  std::uint32_t s = 99;
  for (std::size_t at = 0; at < file.size(); ++at) {
    for (int trial = 0; trial < 3; ++trial) {
      PngBytes damaged = file;
      damaged[at] = static_cast<std::uint8_t>((s = s * 1664525u + 1013904223u) >> 24);
      const auto got = decode_png(damaged, MAX_SIDE);
      if (got) {
        EXPECT_EQ(got->samples.size(),
                  std::size_t{got->width} * got->height * channels(got->layout) * sample_bytes(got->layout));
      } else {
        EXPECT_EQ(got.error().kind(), QuickLookError::Kind::PreviewUnreadable);
      }
    }
  }
}

}  // namespace
}  // namespace brindlewick_quicklook
