/*
 * Encodes PNG images in memory from unfiltered, packed rows, in bit depths, filters and
 * interlacing chosen by the caller. PngImage::encode() writes the chunks in order; its image data
 * comes from filtered(), which puts filter bytes in and rearranges pixels for interlacing, and is
 * then compressed and split by idat_chunks(). The chunk and header helpers also work alone, for
 * files put together by hand. Sizes throughout come from png_row_bytes(), so rows must follow its
 * rounding.
 */
#include "bw_test/png.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <utility>
#include <stdexcept>

namespace bw_test {
namespace {

// PNG stores its integers with the most significant byte first.
void put_u32(PngBytes& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 24));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

void append(PngBytes& out, std::span<const std::uint8_t> more) { out.insert(out.end(), more.begin(), more.end()); }

unsigned channels_of(std::uint8_t color_type) {
  switch (color_type) {
    case PNG_GREY:
    case PNG_PALETTE: return 1;
    case PNG_GREY_ALPHA: return 2;
    case PNG_RGB: return 3;
    case PNG_RGBA: return 4;
    default: return 1;
  }
}

// One interlace pass: the column and row of its first pixel, then the steps between its pixels.
struct Pass {
  std::uint32_t x0, y0, dx, dy;
};
constexpr std::array<Pass, 7> ADAM7{
    {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}};

// Reads the `bits`-wide sample at index `i` of a packed row.
unsigned get_bits(std::span<const std::uint8_t> row, std::size_t i, unsigned bits) {
  // The first sample sits in the highest bits of a byte. With 2-bit samples, index 1 starts at bit
  // 2 and is shifted down by 8 - 2 - 2 = 4.
  std::size_t bit = i * bits;
  unsigned shift = 8 - bits - static_cast<unsigned>(bit % 8);
  return (row[bit / 8] >> shift) & ((1u << bits) - 1);
}

// ORs the value in, so the row must start zeroed and the value must fit in `bits`.
void put_bits(std::span<std::uint8_t> row, std::size_t i, unsigned bits, unsigned value) {
  std::size_t bit = i * bits;
  unsigned shift = 8 - bits - static_cast<unsigned>(bit % 8);
  row[bit / 8] = static_cast<std::uint8_t>(row[bit / 8] | (value << shift));
}

// Predicts a byte from its left (a), upper (b) and upper-left (c) neighbours, by PNG filter type.
unsigned predict(std::uint8_t type, unsigned a, unsigned b, unsigned c) {
  switch (type) {
    case 1: return a;
    case 2: return b;
    case 3: return (a + b) / 2;
    case 4: {
      // Picks the neighbour nearest to a + b - c, with ties going to a, then b, as decoders
      // expect. For 10, 20 and 15 the estimate is 15, so c is chosen.
      const int p = static_cast<int>(a + b) - static_cast<int>(c);
      const int pa = std::abs(p - static_cast<int>(a)), pb = std::abs(p - static_cast<int>(b)),
                pc = std::abs(p - static_cast<int>(c));
      if (pa <= pb && pa <= pc) return a;
      return pb <= pc ? b : c;
    }
    default: return 0;
  }
}

// Appends the filter byte and the filtered row; `prev` is the row above in the same pass (empty for the first).
void put_filtered(PngBytes& out, std::uint8_t type, std::span<const std::uint8_t> row,
                  std::span<const std::uint8_t> prev, std::size_t pixel_bytes) {
  out.push_back(type);
  for (std::size_t i = 0; i < row.size(); ++i) {
    // Neighbours outside the image count as zero. They are taken from the unfiltered rows, which a
    // decoder has restored by the time it needs them.
    const unsigned a = i >= pixel_bytes ? row[i - pixel_bytes] : 0;
    const unsigned b = prev.empty() ? 0 : prev[i];
    const unsigned c = (i >= pixel_bytes && !prev.empty()) ? prev[i - pixel_bytes] : 0;
    // The difference wraps modulo 256: 5 with a prediction of 10 is stored as 251.
    out.push_back(static_cast<std::uint8_t>(row[i] - predict(type, a, b, c)));
  }
}

}  // namespace

PngBytes png_signature() { return {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}; }

PngBytes png_chunk(std::string_view type, std::span<const std::uint8_t> data) {
  PngBytes out;
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  for (char c : type) out.push_back(static_cast<std::uint8_t>(c));
  append(out, data);
  // The checksum covers type and data but not the four length bytes, hence the offset.
  uLong crc = crc32(0, out.data() + 4, static_cast<uInt>(out.size() - 4));
  put_u32(out, static_cast<std::uint32_t>(crc));
  return out;
}

PngBytes ihdr_data(std::uint32_t width, std::uint32_t height, std::uint8_t bit_depth, std::uint8_t color_type,
                   std::uint8_t interlace) {
  PngBytes out;
  put_u32(out, width);
  put_u32(out, height);
  // The two zeros are the compression and filter methods, the sole values PNG defines.
  out.insert(out.end(), {bit_depth, color_type, 0, 0, interlace});
  return out;
}

PngBytes zlib_compress(std::span<const std::uint8_t> data, int level) {
  // `size` goes in as the buffer's capacity and comes back as the number of bytes written.
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  PngBytes out(size);
  if (compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), level) != Z_OK) {
    throw std::runtime_error("compress2 failed");
  }
  out.resize(size);
  return out;
}

std::size_t png_row_bytes(std::uint32_t width, std::uint8_t bit_depth, std::uint8_t color_type) {
  // Rounds up to whole bytes: ten 1-bit grey pixels take (10 + 7) / 8 = 2.
  return (std::size_t{width} * channels_of(color_type) * bit_depth + 7) / 8;
}

PngImage png_image(std::uint32_t width, std::uint32_t height, std::uint8_t bit_depth, std::uint8_t color_type) {
  PngImage image;
  image.width = width;
  image.height = height;
  image.bit_depth = bit_depth;
  image.color_type = color_type;
  image.rows.assign(png_row_bytes(width, bit_depth, color_type) * height, 0);
  return image;
}

PngBytes PngImage::filtered() const {
  const std::size_t row_bytes = png_row_bytes(width, bit_depth, color_type);
  // Later steps index `rows` by row and pixel without further checks, so a wrong size is refused
  // here.
  if (rows.size() != row_bytes * height) throw std::invalid_argument("PngImage: rows do not match the size");
  const unsigned bits = channels_of(color_type) * bit_depth;
  // Filters compare bytes one pixel apart, or one byte apart when a pixel is smaller than that.
  const std::size_t pixel_bytes = std::max(1u, bits / 8);
  // The filter list repeats over the rows; an empty list means type 0, no filtering.
  auto filter_of = [&](std::size_t row) -> std::uint8_t { return filters.empty() ? 0 : filters[row % filters.size()]; };
  PngBytes out;
  if (interlace == 0) {
    for (std::uint32_t y = 0; y < height; ++y) {
      std::span<const std::uint8_t> row(rows.data() + y * row_bytes, row_bytes);
      std::span<const std::uint8_t> prev;
      if (y > 0) prev = std::span(rows.data() + (y - 1) * row_bytes, row_bytes);
      put_filtered(out, filter_of(y), row, prev, pixel_bytes);
    }
    return out;
  }
  for (const Pass& p : ADAM7) {
    // A small image leaves some passes without pixels, and those add no rows, not even filter
    // bytes. At width 4 the second pass, which starts at column 4, is skipped.
    if (width <= p.x0 || height <= p.y0) continue;
    // Rounds up the number of pixels in a row of this pass: width 10, start 4 and step 8 give 13 /
    // 8 = 1.
    const std::uint32_t pw = (width - p.x0 + p.dx - 1) / p.dx;
    // Starts empty for each pass, because filters do not look back into the previous pass. The
    // filter list restarts as well.
    std::vector<std::uint8_t> prev;
    std::size_t pass_row = 0;
    for (std::uint32_t y = p.y0; y < height; y += p.dy) {
      std::span<const std::uint8_t> src(rows.data() + y * row_bytes, row_bytes);
      std::vector<std::uint8_t> line((std::size_t{pw} * bits + 7) / 8, 0);
      for (std::uint32_t i = 0; i < pw; ++i) {
        const std::size_t x = p.x0 + std::size_t{i} * p.dx;
        if (bits < 8) {
          put_bits(line, i, bits, get_bits(src, x, bits));
        } else {
          std::copy_n(src.begin() + static_cast<std::ptrdiff_t>(x * bits / 8), bits / 8,
                      line.begin() + static_cast<std::ptrdiff_t>(i * bits / 8));
        }
      }
      put_filtered(out, filter_of(pass_row++), line, prev, pixel_bytes);
      // Kept unfiltered for the next row's prediction, after put_filtered() has used the old one.
      prev = std::move(line);
    }
  }
  return out;
}

PngBytes PngImage::idat_chunks() const {
  const PngBytes z = zlib_compress(filtered(), level);
  // Zero means a single chunk. The step is at least 1, so the loop advances; 10 bytes split by 4
  // give chunks of 4, 4 and 2.
  const std::size_t step = idat_split == 0 ? std::max<std::size_t>(z.size(), 1) : idat_split;
  PngBytes out;
  for (std::size_t at = 0; at < z.size(); at += step) {
    append(out, png_chunk("IDAT", std::span(z).subspan(at, std::min(step, z.size() - at))));
  }
  return out;
}

PngBytes PngImage::encode() const {
  PngBytes out = png_signature();
  append(out, png_chunk("IHDR", ihdr_data(width, height, bit_depth, color_type, interlace)));
  // The palette must precede the transparency chunk, and both must precede the image data. They
  // are written whenever they are not empty, whatever the colour type.
  if (!palette.empty()) append(out, png_chunk("PLTE", palette));
  if (!trns.empty()) append(out, png_chunk("tRNS", trns));
  append(out, idat_chunks());
  append(out, png_chunk("IEND", {}));
  return out;
}

}  // namespace bw_test
