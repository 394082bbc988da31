/*
 * Builds DEFLATE streams bit by bit, with block layouts an ordinary compressor would not choose,
 * and wraps them as zlib, gzip, PNG or whole documents for tests. The writer gathers bits in held_
 * until a byte is full and then moves it to out_, so methods that append whole bytes depend on
 * count_ being zero. The CostlyStreams builders lay down many tiny or empty blocks, finish with
 * the real content as the last blocks, and pass the result to a wrapper. The wrappers compute
 * checksums from content supplied separately, which must equal what the blocks inflate to.
 */
#include "bw_test/deflate.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>

#include "bw_test/document.hpp"
#include "bw_test/png.hpp"

namespace bw_test {

// Packs the low `count` bits of `value`, least significant first, above the bits already held.
// Fewer than 8 bits stay pending on return, so a 32-bit value still fits in the 64-bit arithmetic
// of the next call.
void DeflateWriter::bits(std::uint32_t value, unsigned count) {
  held_ |= std::uint64_t{value & ((std::uint64_t{1} << count) - 1)} << count_;
  count_ += count;
  while (count_ >= 8) {
    out_.push_back(static_cast<std::uint8_t>(held_));
    held_ >>= 8;
    count_ -= 8;
  }
}

// Huffman codes go into the stream from their most significant bit, the opposite of other fields,
// so the code is mirrored before bits() packs it. For example 0x30 with length 8, 00110000,
// becomes 00001100.
void DeflateWriter::code(std::uint32_t code, unsigned length) {
  std::uint32_t reversed = 0;
  for (unsigned i = 0; i < length; ++i) reversed |= ((code >> i) & 1u) << (length - 1 - i);
  bits(reversed, length);
}

// Pads with zero bits up to the next byte boundary, and adds nothing when already on one.
void DeflateWriter::align() {
  if (count_ != 0) bits(0, 8 - count_);
}

void DeflateWriter::empty_stored(bool last) { stored({}, last); }

// Ten bits in all: the final flag, block type 1, and the seven-zero end-of-block code.
void DeflateWriter::empty_fixed(bool last) {
  bits(last ? 1 : 0, 1);
  bits(1, 2);
  code(0, 7);  // end of block
}

void DeflateWriter::empty_fixed_run(std::size_t n) {
  // A block advances the bit position by 2 modulo 8, so with 2 bits pending three blocks reach a
  // boundary. From an odd position no boundary is ever reached, and this loop writes all n blocks
  // itself.
  while (n > 0 && count_ != 0) {
    empty_fixed();
    --n;
  }
  // Four empty fixed-code blocks are 40 bits: five bytes that start and end on a boundary.
  constexpr std::array<std::uint8_t, 5> FOUR{0x02, 0x08, 0x20, 0x80, 0x00};
  // Direct insertion is valid here because no bits are pending: the loop above ends with count_ at
  // zero or n at zero.
  for (; n >= 4; n -= 4) out_.insert(out_.end(), FOUR.begin(), FOUR.end());
  for (; n > 0; --n) empty_fixed();
}

void DeflateWriter::empty_stored_run(std::size_t n) {
  if (n == 0) return;
  // The first block goes through the bit writer, since it may start in the middle of a byte. It
  // ends on a boundary, so the rest can be appended as identical five-byte blocks.
  empty_stored();
  constexpr std::array<std::uint8_t, 5> ONE{0x00, 0x00, 0x00, 0xFF, 0xFF};
  for (--n; n > 0; --n) out_.insert(out_.end(), ONE.begin(), ONE.end());
}

// Goes past the pending bits, so the writer must be on a byte boundary; otherwise these bytes
// would land ahead of bits written earlier.
void DeflateWriter::raw(std::span<const std::uint8_t> bytes) { out_.insert(out_.end(), bytes.begin(), bytes.end()); }

// The length field has 16 bits, so one stored block can carry at most 65535 bytes. Padding follows
// the three header bits, and the length is then repeated as its complement. The writer ends on a
// byte boundary.
void DeflateWriter::stored(std::span<const std::uint8_t> bytes, bool last) {
  bits(last ? 1 : 0, 1);
  bits(0, 2);
  align();
  const auto n = static_cast<std::uint32_t>(bytes.size());
  bits(n, 16);
  bits(~n & 0xFFFF, 16);
  for (const std::uint8_t b : bytes) bits(b, 8);
}

void DeflateWriter::fixed_literals(std::span<const std::uint8_t> bytes, bool last) {
  bits(last ? 1 : 0, 1);
  bits(1, 2);
  for (const std::uint8_t b : bytes) {
    // The fixed code gives bytes 0 to 143 eight bits from 0x30, and bytes 144 to 255 nine bits
    // from 0x190. Byte 200 becomes 0x190 + 56 = 0x1C8.
    if (b < 144) {
      code(0x30u + b, 8);
    } else {
      code(0x190u + (b - 144u), 9);
    }
  }
  code(0, 7);
}

namespace {

// Match lengths from 3 to 258: the first length of each code, and its extra bits.
constexpr std::array<unsigned, 29> LENGTH_BASE{3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                               31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
// Parallel to LENGTH_BASE: index i describes symbol 257 + i. The last entry has no extra bits
// because length 258 has a symbol of its own.
constexpr std::array<unsigned, 29> LENGTH_EXTRA{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Distances from 1 to 32768, likewise.
constexpr std::array<unsigned, 30> DISTANCE_BASE{1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                                 33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                                 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};

// A match in the fixed codes.
void fixed_code_match(DeflateWriter& w, unsigned length, unsigned distance) {
  // Searches down for the largest base not above the length, which must be at least 3 for the
  // search to stop. Length 100 finds base 99 at index 22, so symbol 279 and four extra bits
  // holding 1.
  std::size_t i = LENGTH_BASE.size() - 1;
  while (LENGTH_BASE[i] > length) --i;
  const unsigned symbol = 257 + static_cast<unsigned>(i);
  // Symbols 256 to 279 have seven-bit codes counted from 0, and those from 280 have eight-bit
  // codes from 0xC0. Length 258 is symbol 285, hence 0xC5.
  if (symbol < 280) {
    w.code(symbol - 256, 7);
  } else {
    w.code(0xC0 + (symbol - 280), 8);
  }
  w.bits(length - LENGTH_BASE[i], LENGTH_EXTRA[i]);
  // The same search for the distance, which must be at least 1.
  std::size_t d = DISTANCE_BASE.size() - 1;
  while (DISTANCE_BASE[d] > distance) --d;
  w.code(static_cast<std::uint32_t>(d), 5);
  // From index 2 on, the extra bits grow by one for every two codes. Distance 6 has index 4 and
  // base 5, so one extra bit holding 1.
  w.bits(distance - DISTANCE_BASE[d], d < 2 ? 0 : static_cast<unsigned>(d / 2 - 1));
}

}  // namespace

// The block contains matches and no literals, so earlier blocks must already have produced at
// least `distance` bytes to copy from.
void DeflateWriter::fixed_matches(unsigned length, unsigned distance, std::size_t times, bool last) {
  bits(last ? 1 : 0, 1);
  bits(1, 2);
  for (std::size_t i = 0; i < times; ++i) fixed_code_match(*this, length, distance);
  code(0, 7);
}

// Writes one literal zero, then matches at distance 1 that keep repeating it. `count` must be at
// least 1, because count - 1 would wrap around at zero.
void DeflateWriter::fixed_zeros(std::size_t count, bool last) {
  bits(last ? 1 : 0, 1);
  bits(1, 2);
  code(0x30, 8);  // literal 0
  for (std::size_t left = count - 1; left > 0;) {
    // Reached for counts of 2 and 3, where too little is left for a match; the lengths chosen
    // below leave either nothing or at least three.
    if (left < 3) {
      code(0x30, 8);
      --left;
      continue;
    }
    // Never leave one or two bytes that a match cannot write.
    const auto length = static_cast<unsigned>(left > 260 ? 258 : left > 258 ? left - 3 : left);
    // With 260 left the match takes 257 and leaves 3, whereas 258 would have left 2.
    fixed_code_match(*this, length, 1);
    left -= length;
  }
  code(0, 7);
}

// Writes a block whose code tables take far more room than its data: 90 bits of header and tables,
// one bit for each zero, and one for the end of the block.
void DeflateWriter::tiny_dynamic(std::size_t zeros, bool last) {
  bits(last ? 1 : 0, 1);
  bits(2, 2);
  bits(0, 5);   // 257 literal/length codes
  bits(0, 5);   // 1 distance code
  bits(14, 4);  // 18 code length codes, up to the one for length 1
  // Lengths of the code length codes, in their order; 18 (a run of zeros) and 1 get one bit.
  constexpr std::array<int, 18> ORDER{16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1};
  // The order is set by the format, and code 1 stands in its 18th place, so all lengths up to
  // there must be written.
  for (const int symbol : ORDER) bits(symbol == 18 || symbol == 1 ? 1 : 0, 3);
  // Code length code 1 is `0`, 18 is `1`.
  code(0, 1);                  // literal 0: length 1
  // Symbol 18 means 11 zeros plus a seven-bit number, so 127 gives 138.
  code(1, 1), bits(127, 7);    // literals 1 to 138: 138 zeros
  code(1, 1), bits(117 - 11, 7);  // literals 139 to 255: 117 zeros
  code(0, 1);                  // end of block: length 1
  code(0, 1);                  // distance 0: length 1
  // Literal 0 and end of block are the two symbols with a length, one bit each; codes go out in
  // symbol order, so they are `0` and `1`.
  for (std::size_t i = 0; i < zeros; ++i) code(0, 1);
  code(1, 1);
}

// Adds a last partial byte, padded with zero bits, to a copy. The writer itself is unchanged and
// can go on.
Bytes DeflateWriter::bytes() const {
  Bytes out = out_;
  if (count_ != 0) out.push_back(static_cast<std::uint8_t>(held_));
  return out;
}

Bytes zlib_around(std::span<const std::uint8_t> deflate, std::span<const std::uint8_t> content) {
  Bytes out{0x78, 0x9C};
  out.insert(out.end(), deflate.begin(), deflate.end());
  // Adler-32 of the inflated content, stored most significant byte first, unlike the gzip trailer.
  const auto sum = static_cast<std::uint32_t>(adler32(1, content.data(), static_cast<uInt>(content.size())));
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(sum >> shift));
  return out;
}

Bytes gzip_around(std::span<const std::uint8_t> deflate, std::span<const std::uint8_t> content) {
  Bytes out{0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3};
  out.insert(out.end(), deflate.begin(), deflate.end());
  // The trailer holds the CRC-32 and then the content size modulo 2^32, both least significant
  // byte first.
  const auto crc = static_cast<std::uint32_t>(crc32(0, content.data(), static_cast<uInt>(content.size())));
  const auto size = static_cast<std::uint32_t>(content.size());
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(crc >> shift));
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(size >> shift));
  return out;
}

// Compresses to raw deflate without header or trailer, so the result can follow hand-made blocks.
// A nonzero `flush_every` ends the current block after that many input bytes; a full flush also
// stops later matches from reaching back across that point.
Bytes zlib_deflate(std::span<const std::uint8_t> content, int level, int mem_level, std::size_t flush_every,
                   bool full_flush) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, -15, mem_level, Z_DEFAULT_STRATEGY);
  // Output space is set once for all calls, so each flush is given 16 bytes beyond zlib's bound.
  Bytes out(deflateBound(&z, content.size()) + 16 + (flush_every != 0 ? content.size() / flush_every * 16 : 0));
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  std::size_t at = 0;
  // The body runs once even for empty content, so the stream still gets its Z_FINISH.
  do {
    const std::size_t n = flush_every != 0 ? std::min(flush_every, content.size() - at) : content.size() - at;
    z.next_in = const_cast<Bytef*>(content.data() + at);
    z.avail_in = static_cast<uInt>(n);
    at += n;
    const bool last = at == content.size();
    deflate(&z, last ? Z_FINISH : (flush_every == 0 ? Z_NO_FLUSH : (full_flush ? Z_FULL_FLUSH : Z_SYNC_FLUSH)));
  } while (at < content.size());
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

namespace {

// The image data of picture(), as rows with filter bytes.
Bytes picture_rows() {
  // Sixteen rows of a filter byte and 64 sample bytes, 1040 bytes in all, which fits one stored
  // block.
  Bytes rows;
  for (std::uint8_t y = 0; y < 16; ++y) {
    rows.push_back(0);
    for (std::uint8_t x = 0; x < 16; ++x)
      rows.insert(rows.end(), {static_cast<std::uint8_t>(x * 16), static_cast<std::uint8_t>(y * 16), 128, 255});
  }
  return rows;
}

// A 16 x 16 RGBA PNG whose IDAT holds `deflate` (ending with the rows) in a zlib stream.
// A PNG of the header `ihdr` whose image data is `deflate`, which inflates to `rows`.
Bytes png_of(std::span<const std::uint8_t> ihdr, std::span<const std::uint8_t> deflate,
             std::span<const std::uint8_t> rows) {
  Bytes png = png_signature();
  const Bytes header = png_chunk("IHDR", ihdr);
  const Bytes idat = png_chunk("IDAT", zlib_around(deflate, rows));
  const Bytes iend = png_chunk("IEND", {});
  for (const Bytes* part : {&header, &idat, &iend}) png.insert(png.end(), part->begin(), part->end());
  return png;
}

Bytes png_with_image_data(std::span<const std::uint8_t> deflate) {
  return png_of(ihdr_data(16, 16, 8, PNG_RGBA), deflate, picture_rows());
}

// The rows of the picture, after whatever `w` holds, as the last block.
Bytes finish_with_rows(DeflateWriter& w) {
  // The blocks before this one must inflate to nothing, or the image data would no longer match
  // the rows that the checksum is taken from.
  w.stored(picture_rows(), true);
  return w.bytes();
}

// A gzip document around `w`'s blocks, the document itself following them.
Bytes gzip_document(DeflateWriter& w) {
  const Bytes content = Document().preview_blob(CostlyStreams::picture()).bytes();
  // raw() needs the boundary. The compressed content appended after it carries the final block.
  w.empty_stored();  // to a byte boundary
  w.raw(zlib_deflate(content, 6));
  return gzip_around(w.bytes(), content);
}

// Bytes kept back from a requested file size: the gzip header, the trailer, and an allowance for
// the document after the filler. Requested sizes must be at least this large, since the
// subtraction is unsigned.
constexpr std::size_t GZIP_OVERHEAD = 10 + 8 + 4096;

}  // namespace

Bytes CostlyStreams::picture() {
  DeflateWriter w;
  return png_with_image_data(finish_with_rows(w));
}

Bytes CostlyStreams::png_document_after_empty_blocks(std::size_t empty_blocks) {
  DeflateWriter w;
  w.empty_fixed_run(empty_blocks);
  return Document().preview_blob(png_with_image_data(finish_with_rows(w))).bytes();
}

Bytes CostlyStreams::gzip_document_after_empty_blocks(std::size_t file_size, bool stored) {
  DeflateWriter w;
  const std::size_t room = file_size - GZIP_OVERHEAD;
  // An empty stored block costs five bytes, while four empty fixed blocks share five. A room of
  // 1,000,000 bytes gives 200,000 stored blocks or 800,000 fixed ones.
  if (stored) {
    w.empty_stored_run(room / 5);
  } else {
    w.empty_fixed_run(room / 5 * 4);
  }
  return gzip_document(w);
}

Bytes CostlyStreams::gzip_document_after_empty_dynamic_blocks(std::size_t file_size) {
  DeflateWriter w;
  while (w.size() < file_size - GZIP_OVERHEAD) w.tiny_dynamic(false);
  return gzip_document(w);
}

Bytes CostlyStreams::png_document_after_empty_dynamic_blocks(std::size_t bytes) {
  DeflateWriter w;
  while (w.size() < bytes) w.tiny_dynamic(false);
  return Document().preview_blob(png_with_image_data(finish_with_rows(w))).bytes();
}

Bytes CostlyStreams::png_document_one_byte_blocks(std::uint32_t side, bool fixed) {
  const Bytes rows(std::size_t{side} * (side + 1), 0);  // filter byte 0 and zero samples
  DeflateWriter w;
  const std::uint8_t zero = 0;
  // Each block inflates to a single zero byte, so there are as many blocks as bytes in the rows.
  for (std::size_t i = 0; i < rows.size(); ++i) fixed ? w.fixed_literals(std::span(&zero, 1)) : w.tiny_dynamic(true);
  w.empty_fixed(true);
  return Document().preview_blob(png_of(ihdr_data(side, side, 8, PNG_GREY), w.bytes(), rows)).bytes();
}

Bytes CostlyStreams::png_document_in_blocks(std::size_t small_blocks, std::size_t block_size, bool fixed) {
  constexpr std::uint32_t SIDE = 2048;
  // A pixel is four 16-bit samples, 8 bytes, so the image data is 2048 * 16385 = 33,556,480 bytes.
  const std::size_t size = std::size_t{SIDE} * (1 + std::size_t{SIDE} * 8);  // filter byte 0 and zero samples
  DeflateWriter w;
  for (std::size_t at = 0; at < size;) {
    // The first `small_blocks` blocks yield one byte each and later ones `block_size`, which must
    // not be zero or the loop would stop advancing. With 2 and 1000 the sizes run 1, 1, 1000,
    // 1000, and the last is cut to fit.
    const std::size_t n = std::min(small_blocks > 0 ? 1 : block_size, size - at);
    small_blocks -= small_blocks > 0 ? 1 : 0;
    fixed ? w.fixed_zeros(n) : w.tiny_dynamic(n);
    at += n;
  }
  // An empty block carries the final flag, so the loop need not know which of its blocks is last.
  w.empty_fixed(true);
  return Document().preview_blob(png_of(ihdr_data(SIDE, SIDE, 16, PNG_RGBA), w.bytes(), Bytes(size, 0))).bytes();
}

Bytes CostlyStreams::gzip_document_in_blocks(std::size_t small_blocks, std::size_t block_size) {
  const Bytes content =
      Document().member("notes", "\"" + std::string(15 * 1024 * 1024, 'a') + "\"").preview_blob(picture()).bytes();
  DeflateWriter w;
  for (std::size_t at = 0; at < content.size();) {
    const std::size_t n = std::min(small_blocks > 0 ? 1 : block_size, content.size() - at);
    small_blocks -= small_blocks > 0 ? 1 : 0;
    // Written as literals without matches, so the compressed form stays about as large as the
    // content.
    w.fixed_literals(std::span(content).subspan(at, n));
    at += n;
  }
  w.empty_fixed(true);
  return gzip_around(w.bytes(), content);
}

Bytes CostlyStreams::gzip_document_one_byte_blocks(std::size_t file_size, std::size_t empty_between) {
  const Bytes content = Document().preview_blob(picture()).bytes();
  DeflateWriter w;
  std::size_t at = 0;
  // Stops at the size target or with at least one byte of content left, so the compressed tail
  // below is not empty.
  while (w.size() < file_size - GZIP_OVERHEAD && at + 1 < content.size()) {
    w.fixed_literals(std::span(content).subspan(at++, 1));
    w.empty_fixed_run(empty_between);
  }
  w.empty_stored();
  w.raw(zlib_deflate(std::span(content).subspan(at), 6));
  // The checksum covers the whole content, both the single-byte blocks and the compressed tail.
  return gzip_around(w.bytes(), content);
}

}  // namespace bw_test
