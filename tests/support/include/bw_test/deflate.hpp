#pragma once
// Deflate streams written bit by bit, for the shapes no compressor makes on its
// own: empty blocks by the million, blocks of one symbol, streams that take
// input without giving output. Each block is exact, so a test can say what the
// inflater must do with every bit of it.
//
//   bw_test::DeflateWriter w;
//   for (int i = 0; i < 1000; ++i) w.empty_fixed();
//   w.stored(content, true);
//   auto file = bw_test::gzip_around(w.bytes(), content);

#include <cstdint>
#include <span>
#include <vector>

namespace bw_test {

using Bytes = std::vector<std::uint8_t>;

class DeflateWriter {
public:
  /// `count` bits of `value`, lowest first.
  void bits(std::uint32_t value, unsigned count);
  /// A Huffman code of `length` bits, highest first.
  void code(std::uint32_t code, unsigned length);
  /// Zero bits up to the next byte boundary.
  void align();

  /// A stored block of no bytes: 3 header bits, padding, LEN 0, NLEN 0xFFFF.
  void empty_stored(bool last = false);
  /// A fixed-code block holding only its end code: 10 bits.
  void empty_fixed(bool last = false);
  /// A stored block of `bytes` (at most 65535).
  void stored(std::span<const std::uint8_t> bytes, bool last = false);
  /// A fixed-code block of literals.
  void fixed_literals(std::span<const std::uint8_t> bytes, bool last = false);
  /// `n` empty fixed-code blocks, fast when the writer is at a byte boundary.
  void empty_fixed_run(std::size_t n);
  /// `n` empty stored blocks.
  void empty_stored_run(std::size_t n);
  /// Whole bytes of deflate data made elsewhere; the writer must be at a byte boundary.
  void raw(std::span<const std::uint8_t> bytes);
  /// A fixed-code block that writes `count` (at least 1) zero bytes: a literal,
  /// then matches one byte back.
  void fixed_zeros(std::size_t count, bool last = false);
  /// A fixed-code block of `times` matches, each of `length` (3 to 258) bytes
  /// from `distance` (1 to 32768) back.
  void fixed_matches(unsigned length, unsigned distance, std::size_t times = 1, bool last = false);
  /// A dynamic-code block whose codes hold a zero byte and the end code, each
  /// one bit long, that writes `zeros` zero bytes (none, or one with `true`).
  /// About 12 bytes, and a bit per zero.
  void tiny_dynamic(std::size_t zeros, bool last = false);

  /// Bits written so far, rounded up to whole bytes.
  [[nodiscard]] std::size_t size() const noexcept { return out_.size() + (count_ != 0 ? 1 : 0); }
  /// The stream, its last byte padded with zero bits.
  [[nodiscard]] Bytes bytes() const;

private:
  Bytes out_;
  std::uint64_t held_ = 0;
  unsigned count_ = 0;
};

/// A zlib stream (2-byte header, the deflate data, Adler-32 of `content`).
[[nodiscard]] Bytes zlib_around(std::span<const std::uint8_t> deflate, std::span<const std::uint8_t> content);
/// A gzip member (10-byte header, the deflate data, CRC-32 and size of `content`).
[[nodiscard]] Bytes gzip_around(std::span<const std::uint8_t> deflate, std::span<const std::uint8_t> content);
/// Raw deflate data of `content` from zlib with the given level, memory level
/// and, when `flush_every` is not 0, a sync flush (one empty stored block) after
/// every `flush_every` bytes, or a full flush with `full_flush`.
[[nodiscard]] Bytes zlib_deflate(std::span<const std::uint8_t> content, int level, int mem_level = 8,
                                 std::size_t flush_every = 0, bool full_flush = false);

/// The shapes that cost an inflating library a fixed amount of work per block,
/// as whole files for the preview service. Each holds a small picture.
struct CostlyStreams {
  /// A plain document whose preview's image data starts with `empty_blocks`
  /// empty fixed-code blocks (13 million make a document of about 16.7 MB).
  [[nodiscard]] static Bytes png_document_after_empty_blocks(std::size_t empty_blocks);
  /// A gzip document of about `file_size` bytes whose deflate data starts with
  /// as many empty blocks as fit (fixed-code ones, or stored with `stored`).
  [[nodiscard]] static Bytes gzip_document_after_empty_blocks(std::size_t file_size, bool stored);
  /// A gzip document of about `file_size` bytes whose deflate data starts with
  /// empty dynamic-code blocks, which nothing skips.
  [[nodiscard]] static Bytes gzip_document_after_empty_dynamic_blocks(std::size_t file_size);
  /// A plain document whose preview's image data starts with `bytes` of
  /// empty dynamic-code blocks.
  [[nodiscard]] static Bytes png_document_after_empty_dynamic_blocks(std::size_t bytes);
  /// A gzip document whose content comes one byte per fixed-code block, each
  /// followed by `empty_between` empty fixed-code blocks.
  [[nodiscard]] static Bytes gzip_document_one_byte_blocks(std::size_t file_size, std::size_t empty_between);
  /// A plain document whose preview is a `side` x `side` grey picture of
  /// zeros whose image data comes one byte per block: tiny dynamic-code blocks,
  /// or fixed-code ones with `fixed`.
  [[nodiscard]] static Bytes png_document_one_byte_blocks(std::uint32_t side, bool fixed);
  /// A plain document whose preview is a 2048 x 2048 16-bit RGBA picture of
  /// zeros whose image data comes in `small_blocks` blocks of one byte, then in
  /// blocks of `block_size` bytes: fixed-code ones, or tiny dynamic-code ones.
  [[nodiscard]] static Bytes png_document_in_blocks(std::size_t small_blocks, std::size_t block_size, bool fixed);
  /// A gzip document with a 15 MiB text member whose deflate data comes in
  /// `small_blocks` fixed-code blocks of one byte, then in blocks of
  /// `block_size` bytes.
  [[nodiscard]] static Bytes gzip_document_in_blocks(std::size_t small_blocks, std::size_t block_size);
  /// The preview picture the documents hold (16 x 16 RGBA).
  [[nodiscard]] static Bytes picture();
};

}  // namespace bw_test
