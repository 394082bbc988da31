// PNG decoding from memory under the side and memory limits.
//
// The chunks are walked here and the image data goes to the tree's inflater
// (ISA-L by default, which inflates several times faster than the zlib that
// libpng and libspng are tied to); rows are unfiltered and expanded as they arrive, so the decoder's working
// memory is a few hundred KiB beside the picture, whatever the picture's size.
// Every chunk's checksum is verified (the last IDAT's and IEND's included) and
// the zlib stream must end, with a good Adler-32, inside the IDAT chunks.

#include <sys/mman.h>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "brindlewick_format/inflater.hpp"
#include "brindlewick_quicklook/decode.hpp"
#include "kesto_brindlewick_format/checked.hpp"
#include "kesto_brindlewick_format/cpu_features.hpp"
#include "kesto_brindlewick_format/try.hpp"
#include "decode_rows.hpp"
#include "png_unfilter.hpp"

namespace brindlewick_quicklook {
namespace {

using brindlewick_format::InflateFailure;
using kesto_brindlewick_format::checked_add;
using kesto_brindlewick_format::checked_mul;
using png_detail::unfilter_rows;

template <class T>
using Result = std::expected<T, std::string>;

std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

// The two limit failures carry these texts exactly; every other text is the decoder's own.
constexpr std::string_view SIZE_LIMIT_TEXT = "Image size exceeds limit";
constexpr std::string_view MEMORY_LIMIT_TEXT = "Memory limit exceeded";

constexpr std::array<std::uint8_t, 8> SIGNATURE{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
/// Longest chunk data, and largest width or height, the format allows (inclusive).
constexpr std::uint32_t FORMAT_MAX_VALUE = 0x7FFF'FFFF;
/// Inflated bytes asked for per round, in bytes; a round takes at least one whole row.
constexpr std::size_t INFLATE_WINDOW = 256 * 1024;
/// Inflated bytes tolerated after the last row, in bytes (inclusive). Encoders
/// write none; a little is forgiven, as common decoders do, but a stream that
/// goes on beyond this is refused rather than inflated to its end, since a few
/// megabytes of it can unpack to gigabytes.
constexpr std::uint64_t MAX_SURPLUS_IMAGE_DATA = 64 * 1024;
/// Largest palette, in entries (inclusive).
constexpr std::size_t MAX_PALETTE = 256;

std::uint32_t be32(const std::uint8_t* p) noexcept {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

struct Chunk {
  std::array<char, 4> type{};
  std::span<const std::uint8_t> data;

  [[nodiscard]] bool is(std::string_view name) const noexcept {
    return std::string_view(type.data(), type.size()) == name;
  }
  // Bit 5 of the first type byte clear: a decoder that does not know the chunk must not go on.
  [[nodiscard]] bool critical() const noexcept { return (type[0] & 0x20) == 0; }
};

/// The chunks after the signature, each checked for bounds, type and checksum before use.
class Chunks {
public:
  explicit Chunks(std::span<const std::uint8_t> file) noexcept : file_(file), at_(SIGNATURE.size()) {}

  [[nodiscard]] Result<Chunk> next() {
    const std::size_t left = file_.size() - at_;
    if (left < 12) return fail("truncated file");
    const std::uint8_t* p = file_.data() + at_;
    const std::uint32_t length = be32(p);
    if (length > FORMAT_MAX_VALUE) return fail("chunk length out of range");
    if (length > left - 12) return fail("truncated file");
    Chunk chunk;
    for (std::size_t i = 0; i < 4; ++i) {
      const std::uint8_t c = p[4 + i];
      if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return fail("invalid chunk type");
      chunk.type[i] = static_cast<char>(c);
    }
    chunk.data = file_.subspan(at_ + 8, length);
    // The chunk CRC is the gzip CRC-32, over the type and the data.
    const std::uint32_t crc = brindlewick_format::crc32(0, {p + 4, std::size_t{length} + 4});
    if (crc != be32(p + 8 + length))
      return fail("checksum mismatch in " + std::string(chunk.type.data(), 4) + " chunk");
    at_ += std::size_t{length} + 12;
    return chunk;
  }

private:
  std::span<const std::uint8_t> file_;
  std::size_t at_;
};

enum ColourType : std::uint8_t { GREY = 0, RGB = 2, PALETTE = 3, GREY_ALPHA = 4, RGBA = 6 };

struct Header {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t depth = 0;
  std::uint8_t colour = 0;
  bool interlaced = false;

  [[nodiscard]] unsigned file_channels() const noexcept {
    switch (colour) {
      case RGB: return 3;
      case GREY_ALPHA: return 2;
      case RGBA: return 4;
      default: return 1;
    }
  }
  [[nodiscard]] unsigned bits_per_pixel() const noexcept { return file_channels() * depth; }
  /// Bytes of one packed row of `pixels` pixels, without the filter byte.
  [[nodiscard]] std::uint64_t row_bytes(std::uint64_t pixels) const noexcept {
    return (pixels * bits_per_pixel() + 7) / 8;  // at most 2^31 * 64 bits: no overflow
  }
};

bool depth_allowed(std::uint8_t colour, std::uint8_t depth) noexcept {
  switch (colour) {
    case GREY: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case PALETTE: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case RGB:
    case GREY_ALPHA:
    case RGBA: return depth == 8 || depth == 16;
    default: return false;
  }
}

/// Reads and checks IHDR; the side limit is tested here, before anything else is read.
Result<Header> read_header(const Chunk& chunk, std::uint32_t max_side) {
  if (!chunk.is("IHDR")) return fail("missing IHDR chunk");
  if (chunk.data.size() != 13) return fail("invalid IHDR chunk");
  const std::uint8_t* d = chunk.data.data();
  Header h{be32(d), be32(d + 4), d[8], d[9], d[12] == 1};
  if (h.width == 0 || h.height == 0 || h.width > FORMAT_MAX_VALUE || h.height > FORMAT_MAX_VALUE) {
    return fail("invalid image size");
  }
  if (h.width > max_side || h.height > max_side) return fail(SIZE_LIMIT_TEXT);
  if (h.colour != GREY && h.colour != RGB && h.colour != PALETTE && h.colour != GREY_ALPHA && h.colour != RGBA) {
    return fail("invalid colour type");
  }
  if (!depth_allowed(h.colour, h.depth)) return fail("invalid bit depth");
  if (d[10] != 0) return fail("invalid compression method");
  if (d[11] != 0) return fail("invalid filter method");
  if (d[12] > 1) return fail("invalid interlace method");
  return h;
}

/// What the picture looks like once palettes, low depths and tRNS are expanded.
PixelLayout output_layout(const Header& h, bool transparency) noexcept {
  const bool wide = h.depth == 16;
  switch (h.colour) {
    case GREY:
      if (transparency) return wide ? PixelLayout::GreyAlpha16 : PixelLayout::GreyAlpha8;
      return wide ? PixelLayout::Grey16 : PixelLayout::Grey8;
    case RGB:
      if (transparency) return wide ? PixelLayout::Rgba16 : PixelLayout::Rgba8;
      return wide ? PixelLayout::Rgb16 : PixelLayout::Rgb8;
    case PALETTE: return transparency ? PixelLayout::Rgba8 : PixelLayout::Rgb8;
    case GREY_ALPHA: return wide ? PixelLayout::GreyAlpha16 : PixelLayout::GreyAlpha8;
    default: return wide ? PixelLayout::Rgba16 : PixelLayout::Rgba8;
  }
}

/// `bytes` bytes of big-endian 16-bit samples from `raw` to `out` in host
/// order, with stores that bypass the cache on x86-64: the picture is written
/// once and not read again while it is decoded, so fetching each line of it
/// first, as an ordinary store does, would only add to the memory traffic.
/// The caller ends the picture with stream_fence().
void stream_in_host_order(const std::uint8_t* raw, std::uint8_t* out, std::size_t bytes) noexcept {
  const auto one = [&](std::size_t i) {
    const auto v = static_cast<std::uint16_t>((raw[i] << 8) | raw[i + 1]);
    std::memcpy(out + i, &v, 2);
  };
  std::size_t i = 0;
#if defined(__x86_64__)
  // Up to the first 16-byte boundary of `out`, then 16 bytes at a time.
  const std::size_t head = (16 - reinterpret_cast<std::uintptr_t>(out) % 16) % 16;
  for (; i + 2 <= bytes && i < head; i += 2) one(i);
  if (i == head) {
    for (; i + 16 <= bytes; i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(raw + i));
      _mm_stream_si128(reinterpret_cast<__m128i*>(out + i), _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8)));
    }
  }
#endif
  for (; i + 2 <= bytes; i += 2) one(i);
}

/// Orders the streaming stores before whatever follows.
void stream_fence() noexcept {
#if defined(__x86_64__)
  _mm_sfence();
#endif
}

/// Turns unfiltered rows, as the file packs them, into pixels of the output layout.
class Expander {
public:
  Header header;
  /// Palette as RGBA, alpha 255 unless tRNS says otherwise.
  std::array<std::uint8_t, MAX_PALETTE * 4> palette{};
  std::size_t palette_size = 0;
  bool transparency = false;
  /// The one grey or RGB value that is fully transparent, as stored.
  std::array<std::uint16_t, 3> key{};

  [[nodiscard]] PixelLayout layout() const noexcept { return output_layout(header, transparency); }
  [[nodiscard]] unsigned pixel_bytes() const noexcept {
    const PixelLayout l = layout();
    return channels(l) * sample_bytes(l);
  }
  /// Whether a row as the file packs it is already a row of the output layout.
  [[nodiscard]] bool stored_as_delivered() const noexcept {
    return header.colour != PALETTE && header.depth == 8 && !transparency;
  }
  /// Whether a row as the file packs it is a row of the output layout once its samples are in host order.
  [[nodiscard]] bool only_byte_order() const noexcept {
    return header.colour != PALETTE && header.depth == 16 && !transparency;
  }

  /// Writes `count` pixels of `raw` to `out`, `step` bytes apart; fails on a palette index without an entry.
  [[nodiscard]] Result<void> row(const std::uint8_t* raw, std::uint32_t count, std::uint8_t* out,
                                 std::size_t step) const {
    const unsigned out_bytes = pixel_bytes();
    if (header.colour == PALETTE) return palette_row(raw, count, out, step);
    if (header.depth < 8) {
      grey_low_row(raw, count, out, step);
      return {};
    }
    const unsigned n = header.file_channels();
    if (header.depth == 8 && !transparency) {
      if (step == out_bytes) {
        std::memcpy(out, raw, std::size_t{count} * n);
      } else {
        for (std::uint32_t i = 0; i < count; ++i, raw += n, out += step) std::memcpy(out, raw, n);
      }
      return {};
    }
    if (header.depth == 8) {  // grey or RGB with a transparent key
      for (std::uint32_t i = 0; i < count; ++i, raw += n, out += step) {
        bool keyed = true;
        for (unsigned c = 0; c < n; ++c) {
          out[c] = raw[c];
          keyed = keyed && raw[c] == key[c];
        }
        out[n] = keyed ? 0 : 255;
      }
      return {};
    }
    if (!transparency && step == out_bytes) {  // every sample in turn to host order
      for (std::size_t i = 0; i < std::size_t{count} * n; ++i) {
        const auto v = static_cast<std::uint16_t>((raw[2 * i] << 8) | raw[2 * i + 1]);
        std::memcpy(out + 2 * i, &v, 2);
      }
      return {};
    }
    for (std::uint32_t i = 0; i < count; ++i, raw += 2 * n, out += step) {
      bool keyed = transparency;
      for (unsigned c = 0; c < n; ++c) {
        const auto v = static_cast<std::uint16_t>((raw[2 * c] << 8) | raw[2 * c + 1]);
        std::memcpy(out + 2 * c, &v, 2);
        keyed = keyed && v == key[c];
      }
      if (transparency) {
        const std::uint16_t alpha = keyed ? 0 : 0xFFFF;
        std::memcpy(out + 2 * n, &alpha, 2);
      }
    }
    return {};
  }

private:
  [[nodiscard]] unsigned packed(const std::uint8_t* raw, std::uint32_t i) const noexcept {
    const unsigned depth = header.depth;
    if (depth == 8) return raw[i];
    const std::size_t bit = std::size_t{i} * depth;
    const unsigned shift = 8 - depth - static_cast<unsigned>(bit % 8);
    return (raw[bit / 8] >> shift) & ((1u << depth) - 1);
  }

  void grey_low_row(const std::uint8_t* raw, std::uint32_t count, std::uint8_t* out, std::size_t step) const {
    // Low depths scale to the full 8-bit range: 1 becomes 255 at depth 1, 17 per step at depth 4.
    const unsigned scale = 255u / ((1u << header.depth) - 1);
    for (std::uint32_t i = 0; i < count; ++i, out += step) {
      const unsigned v = packed(raw, i);
      out[0] = static_cast<std::uint8_t>(v * scale);
      if (transparency) out[1] = v == key[0] ? 0 : 255;
    }
  }

  [[nodiscard]] Result<void> palette_row(const std::uint8_t* raw, std::uint32_t count, std::uint8_t* out,
                                         std::size_t step) const {
    const std::size_t n = transparency ? 4 : 3;
    if (header.depth == 8 && step == n && count > 0) {
      // One byte per index: the row is checked first, then each entry is
      // copied as four bytes, an RGB entry's fourth byte being overwritten
      // by the next pixel (the last pixel takes exactly three).
      std::uint8_t highest = 0;
      for (std::uint32_t i = 0; i < count; ++i) highest = std::max(highest, raw[i]);
      if (highest >= palette_size) return fail("palette index out of range");
      for (std::uint32_t i = 0; i + 1 < count; ++i) std::memcpy(out + i * n, &palette[std::size_t{raw[i]} * 4], 4);
      std::memcpy(out + std::size_t{count - 1} * n, &palette[std::size_t{raw[count - 1]} * 4], n);
      return {};
    }
    for (std::uint32_t i = 0; i < count; ++i, out += step) {
      const unsigned index = packed(raw, i);
      if (index >= palette_size) return fail("palette index out of range");
      std::memcpy(out, &palette[std::size_t{index} * 4], n);
    }
    return {};
  }
};

/// Reads the chunks before the image data into the expander; returns the first IDAT.
Result<Chunk> read_ancillary(Chunks& chunks, Expander& x) {
  bool have_palette = false;
  bool have_transparency = false;
  const Header& h = x.header;
  for (;;) {
    const Chunk chunk = BW_TRY(chunks.next());
    if (chunk.is("IDAT")) {
      if (h.colour == PALETTE && !have_palette) return fail("missing PLTE chunk");
      return chunk;
    }
    if (chunk.is("IEND")) return fail("missing IDAT chunk");
    if (chunk.is("IHDR")) return fail("duplicate IHDR chunk");
    if (chunk.is("PLTE")) {
      if (have_palette) return fail("duplicate PLTE chunk");
      if (have_transparency) return fail("tRNS chunk before PLTE chunk");
      const std::size_t size = chunk.data.size();
      if (size == 0 || size % 3 != 0 || size / 3 > MAX_PALETTE) return fail("invalid PLTE chunk");
      if (h.colour == GREY || h.colour == GREY_ALPHA) return fail("PLTE chunk in a grey image");
      have_palette = true;
      // Entries beyond what the bit depth can index are never used.
      x.palette_size = std::min<std::size_t>(size / 3, std::size_t{1} << h.depth);
      for (std::size_t i = 0; i < x.palette_size; ++i) {
        std::memcpy(&x.palette[i * 4], &chunk.data[i * 3], 3);
        x.palette[i * 4 + 3] = 255;
      }
    } else if (chunk.is("tRNS")) {
      if (have_transparency) return fail("duplicate tRNS chunk");
      have_transparency = true;
      const std::span<const std::uint8_t> d = chunk.data;
      if (h.colour == GREY && d.size() == 2) {
        x.key[0] = static_cast<std::uint16_t>((d[0] << 8) | d[1]);
      } else if (h.colour == RGB && d.size() == 6) {
        for (std::size_t c = 0; c < 3; ++c) x.key[c] = static_cast<std::uint16_t>((d[2 * c] << 8) | d[2 * c + 1]);
      } else if (h.colour == PALETTE && have_palette && !d.empty() && d.size() <= x.palette_size) {
        for (std::size_t i = 0; i < d.size(); ++i) x.palette[i * 4 + 3] = d[i];
      } else if (h.colour == PALETTE && !have_palette) {
        return fail("tRNS chunk before PLTE chunk");
      } else {
        return fail("invalid tRNS chunk");
      }
      x.transparency = true;
    } else if (chunk.critical()) {
      return fail("unknown critical chunk " + std::string(chunk.type.data(), 4));
    }
  }
}

/// The data of a run of consecutive IDAT chunks, piece by piece.
class ImageData {
public:
  ImageData(Chunks& chunks, Chunk first) noexcept : chunks_(chunks), pending_(first.data) {}

  /// The next non-empty piece, or an empty span once the run has ended.
  [[nodiscard]] Result<std::span<const std::uint8_t>> next() {
    while (pending_.empty() && !after_) {
      const Chunk chunk = BW_TRY(chunks_.next());
      if (chunk.is("IDAT")) {
        pending_ = chunk.data;
      } else {
        after_ = chunk;
      }
    }
    return std::exchange(pending_, {});
  }

  /// Checks and skips what is left of the run; returns the chunk that follows it.
  [[nodiscard]] Result<Chunk> finish() {
    for (;;) {
      if (BW_TRY(next()).empty()) return *after_;
    }
  }

private:
  Chunks& chunks_;
  std::span<const std::uint8_t> pending_;
  std::optional<Chunk> after_;
};

std::string_view inflate_text(InflateFailure failure) noexcept {
  switch (failure) {
    case InflateFailure::InvalidBlock: return "invalid deflate block in image data";
    case InflateFailure::InvalidSymbol: return "invalid deflate code in image data";
    case InflateFailure::InvalidDistance: return "invalid deflate distance in image data";
    case InflateFailure::ChecksumMismatch: return "image data checksum mismatch";
    case InflateFailure::InputWithoutOutput: return "no pixels from 256 KiB of image data";
    case InflateFailure::TooManyBlocks:
      static_assert(brindlewick_format::FREE_BLOCKS == 65536 && brindlewick_format::OUTPUT_PER_BLOCK == 2048,
                    "the text gives the bound");
      return "over 65536 deflate blocks in image data, more than one per 2048 bytes";
    case InflateFailure::Internal: break;
  }
  return "invalid image data";
}

/// The zlib stream of the image data: its two header bytes are checked here,
/// the inflater inflates the rest and checks the Adler-32.
class Inflater {
public:
  explicit Inflater(ImageData& data) : data_(data) {}

  [[nodiscard]] Result<void> read_header() {
    std::array<std::uint8_t, 2> h{};
    for (auto& byte : h) {
      while (in_.pos == in_.bytes.size()) {
        if (exhausted_) return fail("image data too short");
        BW_TRY(feed());
      }
      byte = in_.bytes[in_.pos++];
    }
    // Deflate with a window of at most 32 KiB, a valid check value and no preset dictionary.
    if ((h[0] & 0x0F) != 8 || (h[0] >> 4) > 7 || ((h[0] << 8) | h[1]) % 31 != 0 || (h[1] & 0x20) != 0) {
      return fail("invalid zlib header in image data");
    }
    return {};
  }

  /// Fills `out` completely with inflated bytes.
  [[nodiscard]] Result<void> read(std::span<std::uint8_t> out) {
    brindlewick_format::InflateOutput to{out};
    while (to.pos < out.size()) {
      if (inflater_.ended()) return fail("image data too short");
      BW_TRY(step(to));
    }
    return {};
  }

  /// Inflates to the end of the stream, into `scratch`; bytes beyond the image
  /// are dropped, up to MAX_SURPLUS_IMAGE_DATA of them.
  [[nodiscard]] Result<void> finish(std::span<std::uint8_t> scratch) {
    const auto room = static_cast<std::size_t>(std::min<std::uint64_t>(scratch.size(), MAX_SURPLUS_IMAGE_DATA + 1));
    std::uint64_t surplus = 0;
    while (!inflater_.ended()) {
      brindlewick_format::InflateOutput to{scratch.first(room)};
      BW_TRY(step(to));
      surplus += to.pos;
      if (surplus > MAX_SURPLUS_IMAGE_DATA) return fail("too much image data");
    }
    return {};
  }

private:
  [[nodiscard]] Result<void> feed() {
    const std::span<const std::uint8_t> piece = BW_TRY(data_.next());
    exhausted_ = piece.empty();
    in_ = {piece, 0, exhausted_};
    return {};
  }

  // One call of the inflater, given the next piece once it has taken the last.
  // The inflater may still hold inflated bytes when its input has run out, so
  // the end of the image data is an error only once a call makes no progress.
  [[nodiscard]] Result<void> step(brindlewick_format::InflateOutput& to) {
    if (in_.pos == in_.bytes.size() && !exhausted_) BW_TRY(feed());
    const std::size_t in_before = in_.pos;
    const std::size_t out_before = to.pos;
    auto ended = inflater_.inflate(in_, to);
    if (!ended) return fail(inflate_text(ended.error()));
    if (!*ended && in_.pos == in_before && to.pos == out_before) {
      if (in_.pos < in_.bytes.size()) return fail("invalid image data");
      if (exhausted_) return fail("image data too short");
    }
    return {};
  }

  ImageData& data_;
  brindlewick_format::Inflater inflater_{brindlewick_format::DeflateCheck::Zlib};
  brindlewick_format::InflateInput in_;
  bool exhausted_ = false;
};

/// A zeroed buffer of `size` bytes for the picture. A large picture is the
/// most memory a thumbnail touches (16 MiB at 2048 x 2048 RGBA), and touching
/// it page by page cost a third of the whole process in page faults; asked
/// for before it is first written, the kernel backs it with huge pages where
/// it can (a hint: nothing changes where it cannot).
std::vector<std::uint8_t> picture_buffer(std::size_t size) {
  std::vector<std::uint8_t> buffer;
  buffer.reserve(size);
#if defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t HUGE_PAGE = 2 * 1024 * 1024;
  if (size >= 2 * HUGE_PAGE) {
    const auto start = reinterpret_cast<std::uintptr_t>(buffer.data());
    const std::uintptr_t first = (start + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    const std::uintptr_t last = (start + size) & ~(HUGE_PAGE - 1);
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  }
#endif
  buffer.resize(size);
  return buffer;
}

struct Pass {
  std::uint32_t x0, y0, dx, dy;
};
constexpr std::array<Pass, 7> ADAM7{
    {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}};
constexpr std::array<Pass, 1> PLAIN{{{0, 0, 1, 1}}};

// Decodes the picture, into `sink` where there is one and it takes the picture (the image
// returned is then empty), otherwise into a whole picture.
Result<DecodedImage> decode(std::span<const std::uint8_t> bytes, std::uint32_t max_side, decode_detail::RowSink* sink) {
  if (bytes.size() < SIGNATURE.size() || !std::equal(SIGNATURE.begin(), SIGNATURE.end(), bytes.begin())) {
    return fail("not a PNG file");
  }
  Chunks chunks(bytes);
  const Chunk first = BW_TRY(chunks.next());
  const Header h = BW_TRY(read_header(first, max_side));

  // The allocation limit goes first to the picture, then to the working memory.
  // The header alone fixes all but the alpha channel that a tRNS chunk may add,
  // so the limit is tested on the header and again once tRNS is known, before
  // anything is allocated.
  const std::uint64_t full_line = h.row_bytes(h.width) + 1;  // with the filter byte
  const std::uint64_t block_rows = std::max<std::uint64_t>(1, INFLATE_WINDOW / full_line);
  const auto window_bytes = checked_mul(block_rows, full_line);
  const auto within_memory = [&](const Expander& with) {
    const auto picture_bytes = checked_mul(std::uint64_t{h.width} * h.height, with.pixel_bytes());
    const std::uint64_t fixed_bytes = brindlewick_format::Inflater::state_size() + full_line;  // state and previous row
    const auto work_bytes = window_bytes ? checked_add(*window_bytes, fixed_bytes) : std::nullopt;
    return picture_bytes && work_bytes && *picture_bytes <= MEMORY_LIMIT &&
           *work_bytes <= MEMORY_LIMIT - *picture_bytes;
  };
  Expander x{.header = h};
  if (!within_memory(x)) return fail(MEMORY_LIMIT_TEXT);

  const Chunk first_data = BW_TRY(read_ancillary(chunks, x));
  if (!within_memory(x)) return fail(MEMORY_LIMIT_TEXT);

  const unsigned out_pixel = x.pixel_bytes();
  const bool streamed = sink != nullptr && !h.interlaced && sink->takes(h.width, h.height, x.layout());
  DecodedImage image{h.width, h.height, x.layout(), {}};
  if (!streamed) image.samples = picture_buffer(std::size_t{h.width} * h.height * out_pixel);
  std::vector<std::uint8_t> window(*window_bytes);
  std::vector<std::uint8_t> prev(full_line);

  ImageData data(chunks, first_data);
  Inflater inflater(data);
  BW_TRY(inflater.read_header());

  // Packed pixels are unfiltered byte by byte; others a whole pixel at a time.
  const unsigned filter_step = std::max(1u, h.bits_per_pixel() / 8);
  const std::size_t out_stride = std::size_t{h.width} * out_pixel;
  const std::span<const Pass> passes = h.interlaced ? std::span<const Pass>(ADAM7) : std::span<const Pass>(PLAIN);
  // Where the file's rows are the picture's rows (8-bit samples with nothing
  // to expand, not interlaced), they are unfiltered straight into the picture,
  // each predicted from the picture's row above; otherwise in the window, and
  // then expanded into the picture.
  const bool direct = !h.interlaced && x.stored_as_delivered();
  for (const Pass& pass : passes) {
    if (h.width <= pass.x0 || h.height <= pass.y0) continue;
    const std::uint32_t pass_width = (h.width - pass.x0 + pass.dx - 1) / pass.dx;
    const std::uint32_t pass_height = (h.height - pass.y0 + pass.dy - 1) / pass.dy;
    const std::size_t row_bytes = h.row_bytes(pass_width);
    const std::size_t line = row_bytes + 1;
    std::fill_n(prev.begin(), row_bytes, std::uint8_t{0});
    const std::uint8_t* above = prev.data();
    for (std::uint32_t y = 0; y < pass_height;) {
      const auto rows = static_cast<std::uint32_t>(std::min<std::uint64_t>(block_rows, pass_height - y));
      BW_TRY(inflater.read(std::span(window).first(std::size_t{rows} * line)));
      // The band is unfiltered while it is still in cache, up to the first
      // row with a filter type that does not exist; its rows are expanded
      // in order, so that a bad palette index above that row is reported first.
      std::uint32_t valid = 0;
      while (valid < rows && window[valid * line] < png_detail::FILTER_TYPES) ++valid;
      kesto_brindlewick_format::clear_upper_vector_state();  // the inflater's wide registers
      if (direct) {
        std::uint8_t* out = streamed ? sink->room(rows) : image.samples.data() + std::size_t{y} * out_stride;
        unfilter_rows(window.data(), line, valid, above, row_bytes, filter_step, out, out_stride);
        y += valid;
        if (streamed) {
          // The sink may change its rows once it has them (premultiply them), so the next
          // band is predicted from a copy of this one's last row.
          if (valid > 0) std::memcpy(prev.data(), out + std::size_t{valid - 1} * out_stride, row_bytes);
          above = prev.data();
          sink->wrote(valid);
        }
        if (valid < rows) return fail("invalid filter type");
        if (!streamed) above = out + std::size_t{valid - 1} * out_stride;
        continue;
      }
      unfilter_rows(window.data(), line, valid, above, row_bytes, filter_step, window.data() + 1, line);
      if (!streamed && !h.interlaced && x.only_byte_order()) {
        for (std::uint32_t k = 0; k < valid; ++k, ++y) {
          stream_in_host_order(window.data() + k * line + 1, image.samples.data() + std::size_t{y} * out_stride,
                               row_bytes);
        }
        if (valid < rows) return fail("invalid filter type");
        std::memcpy(prev.data(), window.data() + (rows - 1) * line + 1, row_bytes);
        continue;
      }
      // Streamed rows go to the sink's room, which is for a picture that is not interlaced.
      std::uint8_t* band_out = streamed ? sink->room(rows) : nullptr;
      for (std::uint32_t k = 0; k < valid; ++k, ++y) {
        const std::size_t out_y = pass.y0 + std::size_t{y} * pass.dy;
        std::uint8_t* out = streamed ? band_out + std::size_t{k} * out_stride
                                     : image.samples.data() + out_y * out_stride + std::size_t{pass.x0} * out_pixel;
        BW_TRY(x.row(window.data() + k * line + 1, pass_width, out, std::size_t{pass.dx} * out_pixel));
      }
      if (streamed) sink->wrote(valid);
      if (valid < rows) return fail("invalid filter type");
      std::memcpy(prev.data(), window.data() + (rows - 1) * line + 1, row_bytes);
    }
  }
  stream_fence();
  BW_TRY(inflater.finish(window));

  // Past the image data only ancillary chunks may come, up to IEND.
  for (Chunk after = BW_TRY(data.finish()); !after.is("IEND"); after = BW_TRY(chunks.next())) {
    if (after.is("IDAT")) return fail("IDAT chunks not consecutive");
    if (after.critical()) return fail("misplaced " + std::string(after.type.data(), 4) + " chunk");
  }
  return image;
}

}  // namespace

std::expected<DecodedImage, QuickLookError> decode_png(std::span<const std::uint8_t> bytes, std::uint32_t max_side) {
  auto image = decode(bytes, max_side, nullptr);
  if (!image) return std::unexpected(QuickLookError::preview_unreadable(std::move(image.error())));
  return std::move(*image);
}

namespace decode_detail {

std::expected<std::optional<DecodedImage>, QuickLookError> decode_png_into(std::span<const std::uint8_t> bytes,
                                                                           std::uint32_t max_side, RowSink& sink) {
  auto image = decode(bytes, max_side, &sink);
  if (!image) return std::unexpected(QuickLookError::preview_unreadable(std::move(image.error())));
  if (image->samples.empty()) return std::nullopt;
  return std::optional<DecodedImage>(std::move(*image));
}

}  // namespace decode_detail

}  // namespace brindlewick_quicklook
