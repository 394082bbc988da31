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
  /// A dynamic-code block whose codes hold a zero byte and the end code, each
  /// one bit long; with `zero_byte` the block writes one zero byte, without it
  /// nothing. About 12 bytes each.
  void tiny_dynamic(bool zero_byte, bool last = false);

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

}  // namespace bw_test
