#include "bw_test/deflate.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>

namespace bw_test {

void DeflateWriter::bits(std::uint32_t value, unsigned count) {
  held_ |= std::uint64_t{value & ((std::uint64_t{1} << count) - 1)} << count_;
  count_ += count;
  while (count_ >= 8) {
    out_.push_back(static_cast<std::uint8_t>(held_));
    held_ >>= 8;
    count_ -= 8;
  }
}

void DeflateWriter::code(std::uint32_t code, unsigned length) {
  std::uint32_t reversed = 0;
  for (unsigned i = 0; i < length; ++i) reversed |= ((code >> i) & 1u) << (length - 1 - i);
  bits(reversed, length);
}

void DeflateWriter::align() {
  if (count_ != 0) bits(0, 8 - count_);
}

void DeflateWriter::empty_stored(bool last) { stored({}, last); }

void DeflateWriter::empty_fixed(bool last) {
  bits(last ? 1 : 0, 1);
  bits(1, 2);
  code(0, 7);  // end of block
}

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
    if (b < 144) {
      code(0x30u + b, 8);
    } else {
      code(0x190u + (b - 144u), 9);
    }
  }
  code(0, 7);
}

void DeflateWriter::tiny_dynamic(bool zero_byte, bool last) {
  bits(last ? 1 : 0, 1);
  bits(2, 2);
  bits(0, 5);   // 257 literal/length codes
  bits(0, 5);   // 1 distance code
  bits(14, 4);  // 18 code length codes, up to the one for length 1
  // Lengths of the code length codes, in their order; 18 (a run of zeros) and 1 get one bit.
  constexpr std::array<int, 18> ORDER{16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1};
  for (const int symbol : ORDER) bits(symbol == 18 || symbol == 1 ? 1 : 0, 3);
  // Code length code 1 is `0`, 18 is `1`.
  code(0, 1);                  // literal 0: length 1
  code(1, 1), bits(127, 7);    // literals 1 to 138: 138 zeros
  code(1, 1), bits(117 - 11, 7);  // literals 139 to 255: 117 zeros
  code(0, 1);                  // end of block: length 1
  code(0, 1);                  // distance 0: length 1
  if (zero_byte) code(0, 1);
  code(1, 1);
}

Bytes DeflateWriter::bytes() const {
  Bytes out = out_;
  if (count_ != 0) out.push_back(static_cast<std::uint8_t>(held_));
  return out;
}

Bytes zlib_around(std::span<const std::uint8_t> deflate, std::span<const std::uint8_t> content) {
  Bytes out{0x78, 0x9C};
  out.insert(out.end(), deflate.begin(), deflate.end());
  const auto sum = static_cast<std::uint32_t>(adler32(1, content.data(), static_cast<uInt>(content.size())));
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(sum >> shift));
  return out;
}

Bytes gzip_around(std::span<const std::uint8_t> deflate, std::span<const std::uint8_t> content) {
  Bytes out{0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3};
  out.insert(out.end(), deflate.begin(), deflate.end());
  const auto crc = static_cast<std::uint32_t>(crc32(0, content.data(), static_cast<uInt>(content.size())));
  const auto size = static_cast<std::uint32_t>(content.size());
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(crc >> shift));
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(size >> shift));
  return out;
}

Bytes zlib_deflate(std::span<const std::uint8_t> content, int level, int mem_level, std::size_t flush_every,
                   bool full_flush) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, -15, mem_level, Z_DEFAULT_STRATEGY);
  Bytes out(deflateBound(&z, content.size()) + 16 + (flush_every != 0 ? content.size() / flush_every * 16 : 0));
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  std::size_t at = 0;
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

}  // namespace bw_test
