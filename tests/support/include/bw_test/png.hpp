#pragma once
// Builds small PNG files for tests, chunk by chunk.
//
//   auto image = bw_test::png_image(2, 1, 8, bw_test::PNG_RGB);
//   image.rows = {0, 0, 0, 255, 255, 255};
//   auto png = image.encode();
//
// gives a valid 2 x 1 RGB file. The pieces (signature, chunks, IHDR fields,
// zlib stream) are public too, so a test can assemble a file with the one
// fault it probes: a wrong checksum, a missing chunk, a truncation.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace bw_test {

using PngBytes = std::vector<std::uint8_t>;

/// Colour types as the PNG header stores them.
inline constexpr std::uint8_t PNG_GREY = 0;
inline constexpr std::uint8_t PNG_RGB = 2;
inline constexpr std::uint8_t PNG_PALETTE = 3;
inline constexpr std::uint8_t PNG_GREY_ALPHA = 4;
inline constexpr std::uint8_t PNG_RGBA = 6;

/// The eight signature bytes every PNG file starts with.
[[nodiscard]] PngBytes png_signature();
/// One chunk: length, type, data and the CRC over type and data.
[[nodiscard]] PngBytes png_chunk(std::string_view type, std::span<const std::uint8_t> data);
/// The 13 data bytes of an IHDR chunk.
[[nodiscard]] PngBytes ihdr_data(std::uint32_t width, std::uint32_t height, std::uint8_t bit_depth,
                                 std::uint8_t color_type, std::uint8_t interlace = 0);
/// A zlib stream of `data` at the given level.
[[nodiscard]] PngBytes zlib_compress(std::span<const std::uint8_t> data, int level = 6);
/// Bytes per row of packed samples (without the filter byte).
[[nodiscard]] std::size_t png_row_bytes(std::uint32_t width, std::uint8_t bit_depth, std::uint8_t color_type);

/// A picture to encode: its rows as the file stores them, packed, 16-bit
/// samples big-endian, without filter bytes.
struct PngImage {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  std::uint8_t bit_depth = 8;
  std::uint8_t color_type = PNG_RGBA;
  /// height x png_row_bytes(...) bytes.
  std::vector<std::uint8_t> rows;
  /// PLTE data (3 bytes per entry); written when not empty.
  std::vector<std::uint8_t> palette;
  /// tRNS data; written when not empty.
  std::vector<std::uint8_t> trns;
  /// Adam7 interlacing (1) or none (0).
  std::uint8_t interlace = 0;
  int level = 6;
  /// Splits the image data into IDAT chunks of at most this many bytes (0: one chunk).
  std::size_t idat_split = 0;
  /// Filter type of each row, cycled over the rows of every pass (empty: none).
  std::vector<std::uint8_t> filters;

  /// The scanlines, each filtered and after its filter byte, in pass order when interlaced.
  [[nodiscard]] PngBytes filtered() const;
  /// The IDAT chunks alone.
  [[nodiscard]] PngBytes idat_chunks() const;
  /// The whole file: signature, IHDR, PLTE, tRNS, IDAT, IEND.
  [[nodiscard]] PngBytes encode() const;
};

/// A picture of the given size and format with all-zero rows, no palette and no tRNS.
[[nodiscard]] PngImage png_image(std::uint32_t width, std::uint32_t height, std::uint8_t bit_depth,
                                 std::uint8_t color_type);

/// The encoded 8-bit picture of `color_type` whose pixel (x, y), rows top to
/// bottom, has the samples `pixel(x, y)` gives (a std::array of one byte per
/// channel of the colour type):
///
///   bw_test::painted_png(4, 2, bw_test::PNG_RGB, [](std::uint32_t x, std::uint32_t y) {
///     return std::array<std::uint8_t, 3>{std::uint8_t(x * 60), std::uint8_t(y * 100), 0};
///   });
template <class Pixel>
[[nodiscard]] PngBytes painted_png(std::uint32_t width, std::uint32_t height, std::uint8_t color_type, Pixel pixel) {
  PngImage image;
  image.width = width;
  image.height = height;
  image.color_type = color_type;
  image.rows.reserve(png_row_bytes(width, 8, color_type) * height);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const auto samples = pixel(x, y);
      image.rows.insert(image.rows.end(), samples.begin(), samples.end());
    }
  }
  return image.encode();
}

}  // namespace bw_test
