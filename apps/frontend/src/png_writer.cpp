// RGBA PNG encoding with the build's deflate library at its fastest level
// (ISA-L, or zlib in a build without ISA-L: BW_INFLATER=zlib), and the text
// chunks of the desktop thumbnailer; every chunk goes through one chunk writer.

#include "brindlewick_frontend/png_writer.hpp"

#if defined(BW_DEFLATE_WITH_ZLIB)
#include <zlib.h>
#else
#include <isa-l/igzip_lib.h>
#endif

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <memory>
#include <string_view>

#include "brindlewick_format/inflater.hpp"

namespace brindlewick_frontend {
namespace {

constexpr std::array<std::uint8_t, 8> SIGNATURE{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::uint8_t FILTER_UP = 2;
// The room given to deflate grows in steps of this many bytes (1 MiB), a
// step whenever less than a quarter of one is left. Where deflate ends its
// blocks depends on the room it has, so these steps are part of what the
// output's bytes are; a step costs only bookkeeping, as EncodedBytes leaves
// the room unwritten.
constexpr std::size_t OUTPUT_STEP = std::size_t{1} << 20;
// Bytes of a PNG file around its image data: signature, IHDR, sRGB, the IDAT
// chunk's framing and IEND.
constexpr std::size_t FRAMING_BYTES = 8 + 25 + 13 + 12 + 12;

void put32(EncodedBytes& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 24));
  out.push_back(static_cast<std::uint8_t>(value >> 16));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

std::uint32_t get32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

void put_text(EncodedBytes& out, std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  out.insert(out.end(), bytes, bytes + text.size());
}

/// The one chunk writer: begin_chunk appends a length to be patched and the
/// type, the caller appends the data, and end_chunk patches the length and
/// appends the CRC over type and data.
std::size_t begin_chunk(EncodedBytes& out, std::string_view type) {
  const std::size_t chunk_at = out.size();
  put32(out, 0);  // patched by end_chunk
  put_text(out, type);
  return chunk_at;
}
void end_chunk(EncodedBytes& out, std::size_t chunk_at) {
  const std::size_t data_length = out.size() - chunk_at - 8;
  const auto length = static_cast<std::uint32_t>(data_length);
  out[chunk_at] = static_cast<std::uint8_t>(length >> 24);
  out[chunk_at + 1] = static_cast<std::uint8_t>(length >> 16);
  out[chunk_at + 2] = static_cast<std::uint8_t>(length >> 8);
  out[chunk_at + 3] = static_cast<std::uint8_t>(length);
  put32(out, brindlewick_format::crc32(0, {out.data() + chunk_at + 4, data_length + 4}));
}

#if defined(BW_DEFLATE_WITH_ZLIB)
// One zlib stream from zlib, written at out[written..], growing `out` as it goes.
class Deflater {
public:
  Deflater() { ready_ = deflateInit(&stream_, 1) == Z_OK; }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
  ~Deflater() { deflateEnd(&stream_); }

  bool add(std::uint8_t* in, std::size_t in_size, bool last, EncodedBytes& out, std::size_t& written) {
    if (!ready_) return false;
    stream_.next_in = in;
    stream_.avail_in = static_cast<uInt>(in_size);
    for (;;) {
      if (out.size() - written < OUTPUT_STEP / 4) out.resize(written + OUTPUT_STEP);
      stream_.next_out = out.data() + written;
      stream_.avail_out = static_cast<uInt>(out.size() - written);
      const uInt room = stream_.avail_out;
      const int code = deflate(&stream_, last ? Z_FINISH : Z_NO_FLUSH);
      if (code != Z_OK && code != Z_STREAM_END && code != Z_BUF_ERROR) return false;
      written += room - stream_.avail_out;
      if (last ? code == Z_STREAM_END : stream_.avail_in == 0) return true;
    }
  }

private:
  z_stream stream_{};
  bool ready_ = false;
};
#else
// One zlib stream from ISA-L, written at out[written..], growing `out` as it goes.
class Deflater {
public:
  Deflater() : level_buffer_(std::make_unique<std::uint8_t[]>(ISAL_DEF_LVL1_DEFAULT)) {
    isal_deflate_init(&stream_);
    stream_.level = 1;
    stream_.level_buf = level_buffer_.get();
    stream_.level_buf_size = ISAL_DEF_LVL1_DEFAULT;
    stream_.gzip_flag = IGZIP_ZLIB;
  }

  bool add(std::uint8_t* in, std::size_t in_size, bool last, EncodedBytes& out, std::size_t& written) {
    stream_.next_in = in;
    stream_.avail_in = static_cast<std::uint32_t>(in_size);
    stream_.end_of_stream = last ? 1 : 0;
    stream_.flush = NO_FLUSH;
    for (;;) {
      if (out.size() - written < OUTPUT_STEP / 4) out.resize(written + OUTPUT_STEP);
      stream_.next_out = out.data() + written;
      stream_.avail_out = static_cast<std::uint32_t>(out.size() - written);
      const std::uint32_t room = stream_.avail_out;
      if (isal_deflate(&stream_) != COMP_OK) return false;
      written += room - stream_.avail_out;
      if (last ? stream_.internal_state.state == ZSTATE_END : stream_.avail_in == 0) return true;
    }
  }

private:
  isal_zstream stream_;
  std::unique_ptr<std::uint8_t[]> level_buffer_;
};
#endif

}  // namespace

std::expected<EncodedBytes, std::string> encode_rgba8(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                                      std::uint32_t height) {
  if (width == 0 || height == 0 || width > MAX_PNG_SIDE || height > MAX_PNG_SIDE) {
    return std::unexpected(std::string("picture size out of range"));
  }
  // Both sides are at most 2^14, so the products stay far inside 64 bits.
  const std::size_t row_bytes = std::size_t{width} * 4;
  if (pixels.size() != row_bytes * height) return std::unexpected(std::string("pixel count does not match the size"));

  // Reserved for the whole file even when deflate stores what it cannot
  // shrink (five bytes for each block of at most 65,535, and the zlib
  // framing), with a step of room beyond, so that the output is not moved as
  // it grows; the pages that deflate never reaches are never touched.
  const std::size_t filtered_bytes = (row_bytes + 1) * height;
  EncodedBytes out;
  out.reserve(FRAMING_BYTES + filtered_bytes + 5 * (filtered_bytes / 65'535 + 1) + 6 + OUTPUT_STEP);
  out.insert(out.end(), SIGNATURE.begin(), SIGNATURE.end());

  std::size_t chunk_at = begin_chunk(out, "IHDR");
  put32(out, width);
  put32(out, height);
  out.insert(out.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, adaptive filters, no interlace
  end_chunk(out, chunk_at);

  chunk_at = begin_chunk(out, "sRGB");
  out.push_back(0);  // perceptual intent: the pixels are plain sRGB
  end_chunk(out, chunk_at);

  chunk_at = begin_chunk(out, "IDAT");

  Deflater deflater;
  // Each row goes through the Up filter into one reused row buffer: cheap, and
  // it lets deflate find the vertical likeness of a resampled picture.
  std::vector<std::uint8_t> row(row_bytes + 1);
  row[0] = FILTER_UP;
  std::size_t written = out.size();
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* current = pixels.data() + row_bytes * y;
    if (y == 0) {
      std::memcpy(row.data() + 1, current, row_bytes);
    } else {
      const std::uint8_t* above = current - row_bytes;
      for (std::size_t i = 0; i < row_bytes; ++i) row[i + 1] = static_cast<std::uint8_t>(current[i] - above[i]);
    }
    if (!deflater.add(row.data(), row.size(), y + 1 == height, out, written)) {
      return std::unexpected(std::string("deflate failed"));
    }
  }
  out.resize(written);
  end_chunk(out, chunk_at);

  chunk_at = begin_chunk(out, "IEND");
  end_chunk(out, chunk_at);
  return out;
}

std::expected<EncodedBytes, std::string> with_text_chunks(
    EncodedBytes png, std::span<const std::pair<std::string_view, std::string>> texts) {
  constexpr std::size_t iend_size = 12;
  static constexpr std::uint8_t iend_type[] = {'I', 'E', 'N', 'D'};
  if (png.size() < SIGNATURE.size() + iend_size || get32(png.data() + png.size() - iend_size) != 0 ||
      !std::equal(std::begin(iend_type), std::end(iend_type), png.end() - 8)) {
    return std::unexpected(std::string("the encoded thumbnail does not end with IEND"));
  }
  // The chunks go in where IEND was, and IEND after them, as it was.
  std::array<std::uint8_t, iend_size> iend{};
  std::copy(png.end() - iend_size, png.end(), iend.begin());
  png.resize(png.size() - iend_size);
  for (const auto& [keyword, text] : texts) {
    if (keyword.empty() || keyword.size() > 79) {
      return std::unexpected(std::string("a text keyword must have 1 to 79 bytes"));
    }
    const std::size_t chunk_at = begin_chunk(png, "tEXt");
    put_text(png, keyword);
    png.push_back(0);
    put_text(png, text);
    end_chunk(png, chunk_at);
  }
  png.insert(png.end(), iend.begin(), iend.end());
  return png;
}

}  // namespace brindlewick_frontend
