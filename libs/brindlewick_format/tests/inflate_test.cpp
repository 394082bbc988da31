#include "brindlewick_format/inflate.hpp"

#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <optional>
#include <set>

#include <string>

#include "bw_test/deflate.hpp"
#include "bw_test/document.hpp"
#include "bw_test/sources.hpp"
#include "kesto_brindlewick_format/try.hpp"

namespace brindlewick_format {
namespace {

using bw_test::Bytes;
using bw_test::ScriptedSource;

// Decompresses all of `compressed`, reading it in `chunks` and asking for
// `out_size` bytes at a time.
std::expected<Bytes, IoError> inflate_all(std::span<const std::uint8_t> compressed,
                                          std::vector<std::size_t> chunks = {SIZE_MAX}, std::size_t out_size = 8192,
                                          std::size_t capacity = 8192) {
  ScriptedSource source(compressed, std::move(chunks));
  BufferedReader input(source, capacity);
  GzipDecoder decoder(input);
  Bytes out;
  std::vector<std::uint8_t> chunk(out_size);
  for (;;) {
    // A failure returns from here at once, dropping what was gathered, so tests that need the
    // bytes before a failure cannot use this helper.
    const std::size_t n = BW_TRY(decoder.read(chunk));
    if (n == 0) break;
    // Only the first n bytes belong to this read; the rest of the reused chunk may be left from an
    // earlier one.
    out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
  }
  EXPECT_EQ(decoder.total_out(), out.size());
  return out;
}

TEST(GzipDecoder, GivesTheContentWhateverTheInputAndOutputChunking) {
  struct Case {
    std::vector<std::size_t> chunks;
    std::size_t out_size;
    std::size_t capacity;
  };
  // From everything at once down to one byte for source, buffer and output together. The 8191 case
  // delivers one byte less than the buffer holds.
  const Case cases[] = {{{SIZE_MAX}, 8192, 8192}, {{1}, 8192, 8192},     {{1}, 1, 1}, {{3, 1, 7}, 13, 5},
                        {{SIZE_MAX}, 1, 8192},    {{8191}, 65536, 8192}, {{2}, 7, 3}};
  // 70000 is more than twice the 32 KiB window and above the 65535 bytes a stored block can hold,
  // so level 0 needs several blocks.
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{70000}}) {
    const Bytes content = bw_test::words(size);
    for (const int level : {0, 1, 9}) {
      const Bytes compressed = bw_test::gzip(content, level);
      for (const auto& c : cases) {
        SCOPED_TRACE("size " + std::to_string(size) + ", level " + std::to_string(level) + ", out " +
                     std::to_string(c.out_size) + ", first chunk " + std::to_string(c.chunks[0]));
        auto got = inflate_all(compressed, c.chunks, c.out_size, c.capacity);
        ASSERT_TRUE(got) << got.error().text;
        EXPECT_EQ(*got, content);
      }
    }
  }
}

// Many small blocks (a flush every 100 bytes), so that blocks start near the
// end of every read, the last ones among them: those the inflater holds back
// for the next read, and at the end of the file it has to be asked once more.
// The sizes put the end of the file at several places in its last read.
TEST(GzipDecoder, GivesTheContentOfBlocksThatStartNearTheEndOfEveryRead) {
  std::set<std::size_t> ends;
  for (const std::size_t size : {300000U, 301000U, 303000U, 306000U, 310000U}) {
    const Bytes content = bw_test::words(size);
    const Bytes compressed = bw_test::gzip_around(bw_test::zlib_deflate(content, 6, 8, 100), content);
    ends.insert(compressed.size() % 8192 / 1024);
    for (const std::size_t chunk : {SIZE_MAX, std::size_t{8191}, std::size_t{4097}}) {
      SCOPED_TRACE("size " + std::to_string(size) + ", chunk " + std::to_string(chunk));
      auto got = inflate_all(compressed, {chunk});
      ASSERT_TRUE(got) << got.error().text;
      EXPECT_EQ(*got, content);
    }
  }
  EXPECT_GE(ends.size(), 3u) << "the files end at too few places in their last read";
}

// A read goes on across refills of the compressed side: short reads would cost
// the caller a call, and the library a save of its window, for a few bytes.
// Bytes inflated before a truncation are handed out, and the failure comes with
// the next read.
TEST(GzipDecoder, FillsEveryReadAcrossRefillsAndHandsOutTheBytesBeforeAFailure) {
  const Bytes content = bw_test::words(70000);
  const Bytes compressed = bw_test::gzip(content, 6);
  constexpr std::size_t OUT = 4096;
  // The uncut size is the control: the same loop must then end without a failure and with all of
  // the content.
  for (const std::size_t cut : {compressed.size(), compressed.size() / 2}) {
    for (const auto& chunks : {std::vector<std::size_t>{1}, std::vector<std::size_t>{3, 1, 7}}) {
      SCOPED_TRACE("cut at " + std::to_string(cut) + ", first chunk " + std::to_string(chunks[0]));
      ScriptedSource source(bw_test::truncated(compressed, cut), chunks);
      BufferedReader input(source, 5);
      GzipDecoder decoder(input);
      Bytes out;
      std::vector<std::uint8_t> chunk(OUT);
      std::optional<IoError> failure;
      for (;;) {
        auto n = decoder.read(chunk);
        if (!n) {
          failure = n.error();
          break;
        }
        if (*n == 0) break;
        out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(*n));
        // Only the last read before the end or the failure may come short.
        if (*n < OUT) {
          // A short read is allowed only at the very end, so the next must give 0 or the failure.
          // Uncut, 70000 bytes make 17 full reads of 4096, one of 368, then 0.
          auto next = decoder.read(chunk);
          if (!next) failure = next.error();
          else EXPECT_EQ(*next, 0u);
          break;
        }
      }
      if (cut == compressed.size()) {
        EXPECT_FALSE(failure);
        EXPECT_EQ(out, content);
      } else {
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->text, "unexpected end of gzip data");
        // Must hold before std::equal below, which reads as many bytes of content as out has.
        ASSERT_LE(out.size(), content.size());
        // More than one full read has to come out of half the stream, so a decoder that drops its
        // output on failure does not pass.
        EXPECT_GT(out.size(), OUT);
        EXPECT_TRUE(std::equal(out.begin(), out.end(), content.begin()));
      }
    }
  }
}

TEST(GzipDecoder, ParsesEveryOptionalHeaderFieldAcrossRefills) {
  const Bytes content = bw_test::words(2000);
  const Bytes member = bw_test::gzip_with_header_fields(content);
  for (const std::size_t chunk : {std::size_t{SIZE_MAX}, std::size_t{3}, std::size_t{2}, std::size_t{1}}) {
    SCOPED_TRACE("chunk " + std::to_string(chunk));
    // With chunks of one byte the buffer holds one byte too, so every header field longer than
    // that is split by a refill.
    auto got = inflate_all(member, {chunk}, 8192, chunk == 1 ? 1 : 8192);
    EXPECT_TRUE(got) << got.error().text;
    if (got) EXPECT_EQ(*got, content);
  }
  auto broken = inflate_all(bw_test::gzip_with_header_fields(content, true));
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().text, "corrupt gzip data: header checksum mismatch");
}

TEST(GzipDecoder, ReadsOnlyTheFirstMember) {
  const Bytes first = bw_test::gzip(bw_test::to_bytes("first"));
  const Bytes second = bw_test::gzip(bw_test::to_bytes("second"));
  // What follows may be a valid member, junk, or a lone 0x1F, the first byte of a gzip header;
  // none of it may add output or cause a failure.
  for (const auto& after : {second, bw_test::to_bytes("garbage"), Bytes{0x1F}}) {
    auto got = inflate_all(bw_test::concat({first, after}), {1});
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(bw_test::to_string(*got), "first");
  }
}

TEST(GzipDecoder, RefusesDamagedStreams) {
  const Bytes content = bw_test::words(5000);
  const Bytes good = bw_test::gzip(content);
  const std::size_t n = good.size();
  struct Case {
    const char* what;
    std::size_t at;
    std::uint8_t xor_with;
    const char* text;
  };
  // The trailer is the last eight bytes: the CRC-32 from n - 8, then the size from n - 4, low byte
  // first. Flipping the lowest bit at n - 4 turns 5000 into 5001, while at n - 1 it adds 16777216,
  // so both ends of the size field are compared.
  const Case cases[] = {
      {"second magic byte", 1, 0x01, "invalid gzip header"},
      {"reserved flag", 3, 0x80, "invalid gzip header: reserved flags set"},
      {"compression method", 2, 0x01, "invalid gzip header: unknown compression method"},
      {"crc-32", n - 8, 0x01, "corrupt gzip data: checksum or size mismatch"},
      {"size", n - 1, 0x01, "corrupt gzip data: checksum or size mismatch"},
      {"size, low byte", n - 4, 0x01, "corrupt gzip data: checksum or size mismatch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bad = good;
    bad[c.at] ^= c.xor_with;
    auto got = inflate_all(bad, {7});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text, c.text);
  }
  // A block type of 3 does not exist.
  auto reserved = inflate_all(Bytes{0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3, 0x07, 0, 0, 0, 0, 0, 0, 0, 0});
  // After the ten header bytes, 0x07 is binary 111: the lowest bit marks the last block and the
  // next two give type 3.
  ASSERT_FALSE(reserved);
  EXPECT_EQ(reserved.error().text, "corrupt deflate data: invalid block");
}

// A back-reference from before the start of the stream: one inflater copies the
// match from its own state before it reports the distance, so that state must
// hold nothing left over from earlier use of the heap. Whatever the heap held,
// the bytes given out before the failure are the same (the C library's own
// fill of what it hands out stands in for an earlier use).
TEST(GzipDecoder, GivesTheSameBytesBeforeABadDistanceWhateverTheHeapHeld) {
  const Bytes far_back = {
      0x1F, 0x8B, 0x08, 0x1F, 0x01, 0x00, 0x00, 0x00, 0x02, 0x03, 0x04, 0x00, 0x61, 0x62, 0x00, 0x01, 0x64, 0x6F, 0x63,
      0x2E, 0x62, 0x72, 0x69, 0x6E, 0x64, 0x6C, 0x65, 0x77, 0x69, 0x63, 0x6B, 0x00, 0x61, 0x20, 0x63, 0x6F, 0x6D, 0x6D,
      0x65, 0x6E, 0x74, 0x00, 0x49, 0x8F, 0xAB, 0x56, 0x4A, 0xCB, 0x2F, 0xCA, 0x4D, 0x2C, 0x51, 0xB2, 0x52, 0x4A, 0x2A,
      0xCA, 0xCC, 0x4B, 0xC9, 0x49, 0x2D, 0xCF, 0x4C, 0xCE, 0x56, 0xD2, 0x51, 0x2A, 0x4B, 0x2D, 0x2A, 0xCE, 0xCC, 0xCF,
      0x53, 0xB2, 0x32, 0xD5, 0x51, 0x4A, 0xC9, 0x4F, 0x2E, 0xCD, 0x4D, 0xCD, 0x03, 0x2A, 0xAA, 0xAE, 0xD5, 0x51, 0x2A,
      0x28, 0x4A, 0x2D, 0xCB, 0x4C, 0x2D, 0x07, 0x72, 0x94, 0x72, 0x33, 0x73, 0x53, 0x81, 0x3A, 0x33, 0x73, 0x13, 0xD3,
      0x53, 0xF5, 0x0B, 0xF2, 0xD2, 0x81, 0xFA, 0x92, 0x72, 0xF2, 0x93, 0x94, 0xAC, 0xA2, 0x8D, 0x75, 0x2C, 0x0C, 0x63,
      0x6B, 0x6B, 0xB9, 0x18, 0x9C, 0xC2, 0x9D, 0x7C, 0xFC, 0x9D, 0x82, 0x19, 0x80, 0xA0, 0x33, 0xC0, 0xCF, 0x9D, 0x97,
      0x4B, 0x8A, 0x0B, 0xC8, 0xE4, 0xF5, 0xF4, 0x70, 0x09, 0x02, 0xD2, 0x2C, 0x40, 0xCC, 0xC4, 0xC1, 0x06, 0x24, 0xEB,
      0x57, 0xD4, 0x26, 0x03, 0x29, 0x09, 0x4F, 0x17, 0xC7, 0x90, 0x8A, 0x39, 0xC9, 0xEB, 0x2E, 0x90, 0x9E, 0x7E, 0xAE,
      0x41, 0x9C, 0x12, 0x9A, 0x00, 0x31, 0x85, 0x3D, 0xF2, 0xBD, 0x00, 0x00, 0x00};
  const auto given_before_failure = [&](int heap_fill) {
    // The C library fills what it hands out with the complement of this byte (0: leaves it as it is).
    mallopt(M_PERTURB, heap_fill);
    // Source, reader and decoder are created after the fill is set, so that what they allocate
    // carries it. The output chunk is zeroed by its constructor and cannot bring the fill into the
    // result.
    ScriptedSource source(far_back, {SIZE_MAX});
    BufferedReader input(source, 8192);
    GzipDecoder decoder(input);
    Bytes out;
    std::vector<std::uint8_t> chunk(8192);
    for (;;) {
      const auto n = decoder.read(chunk);
      if (!n) break;
      EXPECT_NE(*n, 0u) << "the stream must not end well";
      if (*n == 0) break;
      out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(*n));
    }
    // The setting holds for the whole process, so it is put back before other tests allocate.
    mallopt(M_PERTURB, 0);
    return out;
  };
  const Bytes clean = given_before_failure(0xFF);  // fresh memory reads as zeros
  // These two are each other's complement, so between them every bit of fresh memory is seen both
  // set and clear.
  for (const int fill : {0x5A, 0xA5}) EXPECT_EQ(given_before_failure(fill), clean);
}

TEST(GzipDecoder, TreatsEveryTruncationAsAFailure) {
  const Bytes content = bw_test::words(3000);
  for (const Bytes& good : {bw_test::gzip(content), bw_test::gzip_with_header_fields(content)}) {
    // Starts at 0, as an empty input is a truncation and not empty content, and ends with only the
    // last trailer byte missing, when all of the content has already been decoded.
    for (std::size_t cut = 0; cut < good.size(); ++cut) {
      SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(good.size()));
      // Even cuts arrive whole and odd ones three bytes at a time, which covers both ways without
      // doubling the runs.
      auto got = inflate_all(bw_test::truncated(good, cut), {cut % 2 == 0 ? SIZE_MAX : 3});
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text, "unexpected end of gzip data");
    }
  }
}

TEST(GzipDecoder, FailuresAreStickyAndSourceFailuresPassThrough) {
  const Bytes good = bw_test::gzip(bw_test::words(50000));
  ScriptedSource source(good, {100}, 1000, IoError{"eio"});
  BufferedReader input(source, 64);
  GzipDecoder decoder(input);
  std::uint8_t out[256];
  std::optional<IoError> failure;
  // The limit only stops a decoder that never fails from looping forever; 50000 bytes need about
  // 196 reads of 256.
  for (int i = 0; i < 100000 && !failure; ++i) {
    auto n = decoder.read(out);
    if (!n) failure = n.error();
    else ASSERT_NE(*n, 0u);
  }
  ASSERT_TRUE(failure);
  EXPECT_EQ(*failure, IoError{"eio"});
  // The second read must repeat the source's own error, neither reporting an end nor turning it
  // into a gzip error.
  EXPECT_EQ(decoder.read(out).error(), IoError{"eio"});
}

TEST(GzipDecoder, DecompressesOnlyWhatIsAskedFor) {
  // 4 GiB of text, generated as it is consumed.
  bw_test::GzipBombSource bomb(std::uint64_t{4} << 30, ' ');
  BufferedReader input(bomb);
  GzipDecoder decoder(input);
  std::vector<std::uint8_t> out(1 << 20);
  // Each read must fill its whole 1 MiB, so only a 1024th of the text is ever asked for.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(*decoder.read(out), out.size());
  EXPECT_EQ(decoder.total_out(), 4u << 20);
  // Deflate shrinks at most about 1032 to 1, so these 4 MiB need some 4000 compressed bytes and
  // the whole text over 4 million. The bound of 65536 leaves room for reading ahead but not for
  // running on.
  EXPECT_LT(bomb.compressed(), 64u << 10);
}

}  // namespace
}  // namespace brindlewick_format
