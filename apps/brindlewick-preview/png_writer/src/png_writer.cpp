// RGBA PNG encoding with ISA-L's deflate at its fastest level.

#include "bw_png_writer/png_writer.hpp"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <array>
#include <cstring>
#include <memory>
#include <string_view>

namespace bw_png_writer {
namespace {

constexpr std::array<std::uint8_t, 8> SIGNATURE{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::uint8_t FILTER_UP = 2;
// Compressed output grows in steps of this many bytes (1 MiB).
constexpr std::size_t OUTPUT_STEP = std::size_t{1} << 20;

void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 24));
  out.push_back(static_cast<std::uint8_t>(value >> 16));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

// Appends a chunk whose data is already at out[data_at..]: length first, then
// type and data, then the CRC over type and data.
void begin_chunk(std::vector<std::uint8_t>& out, std::string_view type) {
  put32(out, 0);  // patched by end_chunk
  out.insert(out.end(), type.begin(), type.end());
}
void end_chunk(std::vector<std::uint8_t>& out, std::size_t chunk_at) {
  const std::size_t data_length = out.size() - chunk_at - 8;
  const auto length = static_cast<std::uint32_t>(data_length);
  out[chunk_at] = static_cast<std::uint8_t>(length >> 24);
  out[chunk_at + 1] = static_cast<std::uint8_t>(length >> 16);
  out[chunk_at + 2] = static_cast<std::uint8_t>(length >> 8);
  out[chunk_at + 3] = static_cast<std::uint8_t>(length);
  const std::uint32_t crc = crc32_gzip_refl(0, out.data() + chunk_at + 4, data_length + 4);
  put32(out, crc);
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> encode_rgba8(std::span<const std::uint8_t> pixels,
                                                                  std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0 || width > MAX_PNG_SIDE || height > MAX_PNG_SIDE) {
    return std::unexpected(std::string("picture size out of range"));
  }
  // Both sides are at most 2^14, so the products stay far inside 64 bits.
  const std::size_t row_bytes = std::size_t{width} * 4;
  if (pixels.size() != row_bytes * height) return std::unexpected(std::string("pixel count does not match the size"));

  std::vector<std::uint8_t> out;
  out.reserve(row_bytes * height / 2 + 1024);
  out.insert(out.end(), SIGNATURE.begin(), SIGNATURE.end());

  std::size_t chunk_at = out.size();
  begin_chunk(out, "IHDR");
  put32(out, width);
  put32(out, height);
  out.insert(out.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, adaptive filters, no interlace
  end_chunk(out, chunk_at);

  chunk_at = out.size();
  begin_chunk(out, "sRGB");
  out.push_back(0);  // perceptual intent: the pixels are plain sRGB
  end_chunk(out, chunk_at);

  chunk_at = out.size();
  begin_chunk(out, "IDAT");

  isal_zstream stream;
  isal_deflate_init(&stream);
  auto level_buffer = std::make_unique<std::uint8_t[]>(ISAL_DEF_LVL1_DEFAULT);
  stream.level = 1;
  stream.level_buf = level_buffer.get();
  stream.level_buf_size = ISAL_DEF_LVL1_DEFAULT;
  stream.gzip_flag = IGZIP_ZLIB;

  // Each row goes through the Up filter into one reused row buffer: cheap, and
  // it lets deflate find the vertical likeness of a resampled picture.
  std::vector<std::uint8_t> row(row_bytes + 1);
  row[0] = FILTER_UP;
  std::size_t written = out.size();
  auto deflate = [&](std::uint8_t* in, std::size_t in_size, bool last) -> bool {
    stream.next_in = in;
    stream.avail_in = static_cast<std::uint32_t>(in_size);
    stream.end_of_stream = last ? 1 : 0;
    stream.flush = NO_FLUSH;
    for (;;) {
      if (out.size() - written < OUTPUT_STEP / 4) out.resize(written + OUTPUT_STEP);
      stream.next_out = out.data() + written;
      stream.avail_out = static_cast<std::uint32_t>(out.size() - written);
      const std::uint32_t room = stream.avail_out;
      if (isal_deflate(&stream) != COMP_OK) return false;
      written += room - stream.avail_out;
      if (last ? stream.internal_state.state == ZSTATE_END : stream.avail_in == 0) return true;
    }
  };
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* current = pixels.data() + row_bytes * y;
    if (y == 0) {
      std::memcpy(row.data() + 1, current, row_bytes);
    } else {
      const std::uint8_t* above = current - row_bytes;
      for (std::size_t i = 0; i < row_bytes; ++i) row[i + 1] = static_cast<std::uint8_t>(current[i] - above[i]);
    }
    if (!deflate(row.data(), row.size(), y + 1 == height)) return std::unexpected(std::string("deflate failed"));
  }
  out.resize(written);
  end_chunk(out, chunk_at);

  chunk_at = out.size();
  begin_chunk(out, "IEND");
  end_chunk(out, chunk_at);
  return out;
}

}  // namespace bw_png_writer
