#include "brindlewick_format/inflater.hpp"

#include <gtest/gtest.h>
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "bw_test/deflate.hpp"
#include "bw_test/document.hpp"

namespace brindlewick_format {
namespace {

using bw_test::Bytes;
using bw_test::DeflateWriter;

struct Inflated {
  Bytes out;
  std::optional<InflateFailure> failure;
  bool ended = false;
  std::size_t taken = 0;  // input bytes taken in all
};

// Inflates `stream`, handing it over `in_step` bytes at a time into outputs of
// `out_step` bytes, the way a reader with fixed buffers does.
Inflated inflate_in_steps(std::span<const std::uint8_t> stream, DeflateCheck check, std::size_t in_step,
                          std::size_t out_step) {
  Inflater inflater(check);
  Inflated got;
  std::vector<std::uint8_t> buffer(out_step);
  std::size_t at = 0;
  for (;;) {
    const std::size_t step = std::min(in_step, stream.size() - at);
    InflateInput in{stream.subspan(at, step), 0, at + step == stream.size()};
    InflateOutput out{buffer};
    auto ended = inflater.inflate(in, out);
    got.out.insert(got.out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(out.pos));
    at += in.pos;
    got.taken = at;
    if (!ended) {
      got.failure = ended.error();
      return got;
    }
    if (*ended) {
      got.ended = true;
      EXPECT_TRUE(inflater.ended());
      return got;
    }
    // Bytes left over are only ever left when the output is full.
    if (in.pos < in.bytes.size()) EXPECT_EQ(out.pos, out.bytes.size());
    if (in.pos == 0 && out.pos == 0 && at == stream.size()) return got;  // needs input that is not there
  }
}

// Bytes that do not compress.
Bytes noise(std::size_t size) {
  Bytes out(size);
  std::uint32_t x = 99;
  for (auto& b : out) {
    x = x * 1664525 + 1013904223;
    b = static_cast<std::uint8_t>(x >> 24);
  }
  return out;
}

// Runs of a few bytes repeated, for every length from 1 to 20 bytes, between
// bytes that do not compress: matches from every distance at which a copy
// must not read bytes it has not written yet.
Bytes repeats() {
  Bytes out;
  const Bytes units = noise(20 * 21 / 2);
  auto unit = units.begin();
  for (std::ptrdiff_t period = 1; period <= 20; unit += period, ++period) {
    for (int i = 0; i < 400; ++i) out.insert(out.end(), unit, unit + period);
    const Bytes gap = noise(static_cast<std::size_t>(30 + period));
    out.insert(out.end(), gap.begin(), gap.end());
  }
  return out;
}

// The deflate data with the zlib check value after it, as the inflater sees a zlib stream.
Bytes with_adler(std::span<const std::uint8_t> deflate, std::span<const std::uint8_t> content) {
  Bytes stream = bw_test::zlib_around(deflate, content);
  stream.erase(stream.begin(), stream.begin() + 2);
  return stream;
}

// Raw deflate data of `content` from libdeflate at `level` (0 to 12).
Bytes libdeflate_deflate(std::span<const std::uint8_t> content, int level) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(level);
  Bytes out(libdeflate_deflate_compress_bound(c, content.size()));
  out.resize(libdeflate_deflate_compress(c, content.data(), content.size(), out.data(), out.size()));
  libdeflate_free_compressor(c);
  return out;
}

// Raw deflate data of `content` from ISA-L at `level` (0 to 3), given `step` bytes at a time.
Bytes isal_deflate_raw(std::span<const std::uint8_t> content, int level, std::size_t step) {
  constexpr std::uint32_t LEVEL_BUFFERS[] = {0, ISAL_DEF_LVL1_DEFAULT, ISAL_DEF_LVL2_DEFAULT, ISAL_DEF_LVL3_DEFAULT};
  std::vector<std::uint8_t> level_buffer(LEVEL_BUFFERS[level] + 1);
  isal_zstream z;
  isal_deflate_init(&z);
  z.level = static_cast<std::uint32_t>(level);
  z.level_buf = level == 0 ? nullptr : level_buffer.data();
  z.level_buf_size = LEVEL_BUFFERS[level];
  Bytes out(2 * content.size() + 4096);
  z.next_out = out.data();
  z.avail_out = static_cast<std::uint32_t>(out.size());
  std::size_t at = 0;
  do {
    const std::size_t n = std::min(step, content.size() - at);
    z.next_in = const_cast<std::uint8_t*>(content.data() + at);
    z.avail_in = static_cast<std::uint32_t>(n);
    at += n;
    z.end_of_stream = at == content.size() ? 1 : 0;
    z.flush = SYNC_FLUSH;
    do {
      EXPECT_EQ(isal_deflate(&z), COMP_OK);
    } while (z.avail_out > 0 && (z.avail_in > 0 || (z.end_of_stream != 0 && z.internal_state.state != ZSTATE_END)));
  } while (at < content.size());
  EXPECT_GT(z.avail_out, 0u);
  out.resize(z.total_out);
  return out;
}

struct Stream {
  std::string name;
  Bytes deflate;
  Bytes content;
};

// Valid streams of every shape encoders make, and of the shapes the inflater
// skips: each must give its content exactly, whatever the chunking.
std::vector<Stream> valid_streams() {
  std::vector<Stream> streams;
  for (const Bytes& content : {bw_test::words(0), bw_test::words(1), bw_test::words(100000), noise(70000), repeats()}) {
    const std::string size = std::to_string(content.size());
    for (int level = 0; level <= 9; ++level) {
      streams.push_back(
          {"zlib level " + std::to_string(level) + ", " + size, bw_test::zlib_deflate(content, level), content});
    }
    streams.push_back({"memory level 1, " + size, bw_test::zlib_deflate(content, 6, 1), content});
    for (int level = 0; level <= 12; ++level) {
      streams.push_back(
          {"libdeflate level " + std::to_string(level) + ", " + size, libdeflate_deflate(content, level), content});
    }
    for (int level = 0; level <= 3; ++level) {
      streams.push_back(
          {"ISA-L level " + std::to_string(level) + ", " + size, isal_deflate_raw(content, level, SIZE_MAX), content});
    }
    streams.push_back({"ISA-L, sync flush every 1000 bytes, " + size, isal_deflate_raw(content, 1, 1000), content});
    streams.push_back({"sync flush every 100 bytes, " + size, bw_test::zlib_deflate(content, 6, 8, 100), content});
    // A block per byte: within the blocks any stream may hold (see below).
    if (content.size() < FREE_BLOCKS) {
      streams.push_back({"sync flush every byte, " + size, bw_test::zlib_deflate(content, 1, 8, 1), content});
    }
    streams.push_back(
        {"full flush every 1000 bytes, " + size, bw_test::zlib_deflate(content, 9, 8, 1000, true), content});
  }
  const Bytes text = bw_test::words(3000);
  const std::span<const std::uint8_t> half(text.data(), 1500);
  const std::span<const std::uint8_t> rest(text.data() + 1500, 1500);
  {
    DeflateWriter w;
    for (int i = 0; i < 5000; ++i) i % 3 == 0 ? w.empty_stored() : w.empty_fixed();
    w.fixed_literals(half);
    for (int i = 0; i < 5000; ++i) i % 2 == 0 ? w.empty_fixed() : w.empty_stored();
    w.stored(rest, true);
    streams.push_back({"empty blocks around the content", w.bytes(), text});
  }
  {
    DeflateWriter w;
    w.fixed_literals(half);
    w.empty_stored();
    w.empty_fixed();
    w.fixed_literals(rest);
    w.empty_fixed();
    w.empty_stored(true);  // the last block may be empty too
    streams.push_back({"empty last block", w.bytes(), text});
  }
  {
    DeflateWriter w;
    Bytes zeros(2000, 0);
    for (int i = 0; i < 2000; ++i) w.tiny_dynamic(true);
    w.tiny_dynamic(false);
    w.empty_fixed(true);
    streams.push_back({"tiny dynamic blocks", w.bytes(), zeros});
  }
  {
    DeflateWriter w;
    w.empty_fixed(true);
    streams.push_back({"one empty last block", w.bytes(), {}});
  }
  {
    // Small blocks that each copy from as far back as the window reaches,
    // with large blocks between them: the window must be kept whole across
    // every block boundary, whichever buffers the library decodes through.
    DeflateWriter w;
    Bytes content = noise(40000);
    w.stored(content);
    for (unsigned i = 0; i < 3000; ++i) {
      const unsigned length = 3 + (i * 37) % 256;
      const unsigned distance = 32768 - (i * 101) % 20000;
      w.fixed_matches(length, distance);
      for (unsigned k = 0; k < length; ++k) content.push_back(content[content.size() - distance]);
      if (i % 700 == 0) {
        const Bytes big = noise(40000 + i);
        w.stored(big);
        content.insert(content.end(), big.begin(), big.end());
      } else if (i % 500 == 0) {
        // 50 KB reaching back the whole window, after small blocks.
        w.fixed_matches(250, 32768, 200);
        for (unsigned k = 0; k < 250 * 200; ++k) content.push_back(content[content.size() - 32768]);
      }
    }
    w.empty_fixed(true);
    streams.push_back({"small blocks reaching back a whole window", w.bytes(), content});
  }
  {
    // Short stored blocks, which the inflater copies itself, between blocks
    // that copy from as far back as the window reaches: across many stored
    // blocks and the library's own output.
    DeflateWriter w;
    Bytes content;
    for (unsigned i = 0; i < 900; ++i) {
      const Bytes piece = noise(1 + (i * 53) % 300);
      w.stored(piece);
      content.insert(content.end(), piece.begin(), piece.end());
      if (i % 3 == 2 && content.size() > 300) {
        const unsigned length = 3 + (i * 29) % 256;
        const auto distance = static_cast<unsigned>(std::min<std::size_t>(content.size(), 32768 - (i * 7) % 3000));
        w.fixed_matches(length, distance);
        for (unsigned k = 0; k < length; ++k) content.push_back(content[content.size() - distance]);
      }
    }
    const Bytes last = noise(5000);
    w.stored(last, true);
    content.insert(content.end(), last.begin(), last.end());
    streams.push_back({"short stored blocks with copies reaching back across them", w.bytes(), content});
  }
  {
    // Runs of empty blocks after blocks that write something, where a library
    // that does not stop between blocks must be stopped to skip them.
    DeflateWriter w;
    const Bytes one_by_one = bw_test::words(400);
    for (std::size_t i = 0; i < one_by_one.size(); ++i) {
      w.fixed_literals(std::span(one_by_one).subspan(i, 1));
      if (i % 3 == 0) w.empty_fixed_run(200 + i);
      if (i % 3 == 1) w.empty_stored_run(50 + i);
      if (i % 7 == 0) w.tiny_dynamic(false);
    }
    w.empty_fixed(true);
    streams.push_back({"runs of empty blocks between one-byte blocks", w.bytes(), one_by_one});
  }
  return streams;
}

TEST(Inflater, GivesEveryValidStreamItsContentWhateverTheChunking) {
  struct Chunking {
    std::size_t in_step;
    std::size_t out_step;
  };
  constexpr Chunking CHUNKINGS[] = {{SIZE_MAX, 1 << 20}, {1, 1 << 20}, {8192, 8192}, {3, 7}, {SIZE_MAX, 1}, {5, 65536}};
  for (const Stream& s : valid_streams()) {
    for (const DeflateCheck check : {DeflateCheck::Gzip, DeflateCheck::Zlib}) {
      // The deflate data of the wrappers, with their check value after it.
      Bytes wrapped = check == DeflateCheck::Gzip ? bw_test::gzip_around(s.deflate, s.content)
                                                  : bw_test::zlib_around(s.deflate, s.content);
      wrapped.erase(wrapped.begin(), wrapped.begin() + (check == DeflateCheck::Gzip ? 10 : 2));
      const std::size_t stream_size = wrapped.size();
      wrapped.insert(wrapped.end(), {'a', 'f', 't', 'e', 'r'});  // never taken
      for (const Chunking& c : CHUNKINGS) {
        // A byte at a time, in or out: the small streams suffice.
        if ((c.in_step == 1 || c.out_step == 1) && (s.deflate.size() > 20000 || s.content.size() > 20000)) continue;
        const Inflated got = inflate_in_steps(wrapped, check, c.in_step, c.out_step);
        SCOPED_TRACE(s.name + ", in " + std::to_string(c.in_step) + ", out " + std::to_string(c.out_step));
        EXPECT_FALSE(got.failure);
        EXPECT_TRUE(got.ended);
        EXPECT_TRUE(got.out == s.content) << got.out.size() << " bytes, not " << s.content.size();
        // A gzip member's end is exact when the input comes whole (ISA-L may
        // read a byte or two past a zlib stream's end). In pieces, bytes held
        // back at a block's start may take a few past it in a call before
        // the one that ends the stream; a reader of the first member never
        // looks at them.
        EXPECT_GE(got.taken, stream_size);
        EXPECT_LE(got.taken, wrapped.size());
        if (check == DeflateCheck::Gzip && c.in_step == SIZE_MAX) EXPECT_EQ(got.taken, stream_size);
      }
    }
  }
}

TEST(Inflater, NoEncoderComesNearTheBoundOnInputWithoutOutput) {
  // The longest stretch of input that gives no output byte, to within 16
  // bytes, in every stream of the three encoders: a block header and a flush.
  std::size_t longest = 0;
  std::string where;
  for (const Stream& s : valid_streams()) {
    if (s.name.find("zlib") == std::string::npos && s.name.find("ISA-L") == std::string::npos &&
        s.name.find("libdeflate") == std::string::npos && s.name.find("flush") == std::string::npos &&
        s.name.find("memory level") == std::string::npos) {
      continue;  // the hand-made shapes
    }
    const Bytes stream = with_adler(s.deflate, s.content);
    Inflater inflater(DeflateCheck::Zlib);
    std::vector<std::uint8_t> room(1 << 20);
    std::size_t quiet = 0;
    for (std::size_t at = 0; at < stream.size();) {
      InflateInput in{std::span(stream).subspan(at, std::min<std::size_t>(16, stream.size() - at))};
      InflateOutput out{room};
      auto ended = inflater.inflate(in, out);
      ASSERT_TRUE(ended) << s.name;
      at += in.pos;
      quiet = out.pos != 0 ? 0 : quiet + in.pos;
      // Input held back at a block's start is the inflater's, not the stream's.
      if (quiet - std::min(quiet, inflater.held_back()) > longest) {
        longest = quiet - std::min(quiet, inflater.held_back());
        where = s.name;
      }
      if (*ended) break;
    }
  }
  std::printf("longest input without output from an encoder: %zu bytes (%s)\n", longest, where.c_str());
  EXPECT_LT(longest, 4096u);
}

TEST(Inflater, RefusesInputWithoutOutputOnlyPastTheBound) {
  // Empty dynamic blocks cost the libraries a table each and are not skipped.
  const auto empty_dynamic = [](std::size_t bytes) {
    DeflateWriter w;
    while (w.size() < bytes) w.tiny_dynamic(false);
    w.fixed_literals(bw_test::to_bytes("end"), true);
    return w.bytes();
  };
  const Bytes end = bw_test::to_bytes("end");
  const Bytes within = empty_dynamic(MAX_INPUT_WITHOUT_OUTPUT - 1000);
  const Inflated ok = inflate_in_steps(with_adler(within, end), DeflateCheck::Zlib, SIZE_MAX, 1 << 16);
  EXPECT_TRUE(ok.ended);
  EXPECT_EQ(ok.out, end);

  for (const std::size_t in_step : {std::size_t{8192}, SIZE_MAX}) {
    const Bytes over = empty_dynamic(MAX_INPUT_WITHOUT_OUTPUT + 70000);
    const Inflated got = inflate_in_steps(with_adler(over, end), DeflateCheck::Zlib, in_step, 1 << 16);
    EXPECT_EQ(got.failure, InflateFailure::InputWithoutOutput);
    // Refused soon after the bound, not at the end of the stream.
    EXPECT_LE(got.taken, MAX_INPUT_WITHOUT_OUTPUT + 65536 + in_step % (1 << 20));
    EXPECT_TRUE(got.out.empty());
  }
}

TEST(Inflater, RefusesBlocksPastTheBoundOnly) {
  // FREE_BLOCKS blocks of a byte, then as many more as the output allows, or one more.
  const auto one_byte_blocks = [](std::size_t extra) {
    const std::size_t count = FREE_BLOCKS + extra;
    DeflateWriter w;
    for (std::size_t i = 0; i < count; ++i) w.fixed_zeros(1, i + 1 == count);
    return std::pair{w.bytes(), Bytes(count, 0)};
  };
  // Each block past the free ones is checked against the output before it.
  std::size_t allowed = 0;
  while (allowed + 1 <= (FREE_BLOCKS + allowed) / OUTPUT_PER_BLOCK) ++allowed;
  // A sync flush after every byte, from zlib: a block per byte.
  const auto flushed = [](std::size_t size) {
    const Bytes content = noise(size);
    return std::pair{bw_test::zlib_deflate(content, 6, 8, 1), content};
  };
  struct Case {
    std::string name;
    std::pair<Bytes, Bytes> stream;  // deflate data, content
    bool refused;
  };
  const Case cases[] = {
      {"at the bound", one_byte_blocks(allowed), false},
      {"one block past it", one_byte_blocks(allowed + 1), true},
      {"flushed after every byte, within", flushed(FREE_BLOCKS - 100), false},
      {"flushed after every byte, past", flushed(FREE_BLOCKS + 5000), true},
  };
  for (const Case& c : cases) {
    const auto& [deflate, content] = c.stream;
    for (const std::size_t in_step : {std::size_t{8192}, SIZE_MAX}) {
      SCOPED_TRACE(c.name + ", in " + std::to_string(in_step));
      const Inflated got = inflate_in_steps(with_adler(deflate, content), DeflateCheck::Zlib, in_step, 1 << 16);
      if (c.refused) {
        EXPECT_EQ(got.failure, InflateFailure::TooManyBlocks);
        // Refused at the block past the bound: the bytes before it are given.
        EXPECT_LE(got.out.size(), FREE_BLOCKS + allowed + 1);
        EXPECT_TRUE(std::equal(got.out.begin(), got.out.end(), content.begin()));
      } else {
        EXPECT_FALSE(got.failure);
        EXPECT_TRUE(got.out == content);
      }
    }
  }
}

TEST(Inflater, PassesTheSmallestBlocksOfAnEncoderWhereTheyAreMany) {
  // zlib at memory level 1 ends a block every 127 symbols: on bytes that do
  // not compress, a block per 127 bytes, the most blocks of any encoder
  // without flushes. 8.5 MB of them are 67,000 blocks, past FREE_BLOCKS.
  const Bytes content = noise(8'500'000);
  const Bytes deflate = bw_test::zlib_deflate(content, 1, 1);
  const Inflated got = inflate_in_steps(with_adler(deflate, content), DeflateCheck::Zlib, 8192, 1 << 16);
  EXPECT_FALSE(got.failure);
  EXPECT_TRUE(got.out == content);
}

TEST(Inflater, SkipsEmptyBlocksByTheMillionCheaply) {
  // 16 MiB of empty fixed-code and stored blocks before the content: not
  // counted as input without output, and a few tens of milliseconds of work.
  const Bytes text = bw_test::to_bytes("content after the empty blocks");
  for (const bool stored : {false, true}) {
    DeflateWriter w;
    while (w.size() < (std::size_t{16} << 20)) stored ? w.empty_stored() : w.empty_fixed();
    w.fixed_literals(text, true);
    const Bytes stream = with_adler(w.bytes(), text);
    const auto start = std::chrono::steady_clock::now();
    const Inflated got = inflate_in_steps(stream, DeflateCheck::Zlib, 8192, 8192);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(got.ended);
    EXPECT_EQ(got.out, text);
    // Generous, for loaded machines: unskipped they take seconds.
    EXPECT_LT(took, std::chrono::seconds(2));
  }
}

TEST(Inflater, SkipsRunsOfEmptyBlocksBetweenOtherBlocksCheaply) {
  // 16 MiB of one-byte blocks, each followed by 20,000 empty ones: ISA-L,
  // which decodes block after block without stopping, took 8 s on them.
  const Bytes text = bw_test::words(800);
  DeflateWriter w;
  for (const std::uint8_t byte : text) {
    w.fixed_literals(std::span(&byte, 1));
    w.empty_fixed_run(20'000);
  }
  w.empty_stored(true);
  const Bytes stream = with_adler(w.bytes(), text);
  const auto start = std::chrono::steady_clock::now();
  const Inflated got = inflate_in_steps(stream, DeflateCheck::Zlib, 8192, 8192);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(got.ended);
  EXPECT_EQ(got.out, text);
  EXPECT_LT(took, std::chrono::seconds(2));
}

TEST(Inflater, ReportsEachKindOfDamage) {
  const Bytes content = bw_test::words(5000);
  const Bytes good = bw_test::zlib_deflate(content, 6);
  struct Case {
    std::string name;
    std::function<Bytes()> make;
    InflateFailure failure;
  };
  const Case cases[] = {
      {"reserved block type",
       [] {
         DeflateWriter w;
         w.bits(1, 1);
         w.bits(3, 2);
         return w.bytes();
       },
       InflateFailure::InvalidBlock},
      {"stored lengths that disagree",
       [] {
         Bytes b{0x01, 0x05, 0x00, 0x00, 0x00};
         return b;
       },
       InflateFailure::InvalidBlock},
      {"distance before the start",
       [] {
         DeflateWriter w;
         w.bits(1, 1);
         w.bits(1, 2);
         w.code(0x30 + 'a', 8);
         w.code(1, 7);  // length 3
         w.code(3, 5);  // distance 4, one byte written so far
         w.code(0, 7);
         return w.bytes();
       },
       InflateFailure::InvalidDistance},
      {"code lengths that claim more codes than there are",
       [] {
         DeflateWriter w;
         w.bits(1, 1);
         w.bits(2, 2);
         w.bits(0, 5);
         w.bits(0, 5);
         w.bits(15, 4);                            // all 19 code length codes
         for (int i = 0; i < 19; ++i) w.bits(1, 3);  // each one bit long
         return w.bytes();
       },
       InflateFailure::InvalidBlock},
      {"a length code that the fixed codes only reserve",
       [] {
         DeflateWriter w;
         w.bits(1, 1);
         w.bits(1, 2);
         w.code(0xC6, 8);  // 286
         return w.bytes();
       },
       InflateFailure::InvalidSymbol},
      {"a distance code that the fixed codes only reserve",
       [] {
         DeflateWriter w;
         w.bits(1, 1);
         w.bits(1, 2);
         w.code(0x30 + 'a', 8);
         w.code(1, 7);   // length 3
         w.code(30, 5);  // 30
         return w.bytes();
       },
       InflateFailure::InvalidSymbol},
  };
  for (const Case& c : cases) {
    const Bytes stream = c.make();
    const Inflated got = inflate_in_steps(with_adler(stream, {}), DeflateCheck::Zlib, SIZE_MAX, 4096);
    EXPECT_EQ(got.failure, c.failure) << c.name;
  }
  Bytes bad_check = with_adler(good, content);
  bad_check.back() ^= 1;
  const Inflated got = inflate_in_steps(bad_check, DeflateCheck::Zlib, SIZE_MAX, 1 << 16);
  EXPECT_EQ(got.failure, InflateFailure::ChecksumMismatch) << "check value";

  // A failure stays: the next call fails the same way.
  Inflater inflater(DeflateCheck::Gzip);
  const Bytes reserved{0x07};
  InflateInput in{reserved};
  std::array<std::uint8_t, 16> room{};
  InflateOutput out{room};
  EXPECT_EQ(inflater.inflate(in, out).error(), InflateFailure::InvalidBlock);
  InflateInput again{good};
  EXPECT_EQ(inflater.inflate(again, out).error(), InflateFailure::InvalidBlock);
  EXPECT_EQ(again.pos, 0u);
}

TEST(Crc32, IsTheCrcOfGzipAndPng) {
  EXPECT_EQ(crc32(0, {}), 0u);
  const Bytes check = bw_test::to_bytes("123456789");
  EXPECT_EQ(crc32(0, check), 0xCBF43926u);
  // Continued over two pieces, the same as over the whole.
  EXPECT_EQ(crc32(crc32(0, std::span(check).first(4)), std::span(check).subspan(4)), 0xCBF43926u);
}

// Adler-32 by its definition, a byte at a time.
std::uint32_t adler32_by_definition(std::uint32_t sum, std::span<const std::uint8_t> bytes) {
  std::uint32_t a = sum & 0xFFFF;
  std::uint32_t b = sum >> 16;
  for (const std::uint8_t byte : bytes) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  return (b << 16) | a;
}

TEST(Adler32, IsTheDefinitionOnEveryInstructionSetHere) {
  EXPECT_EQ(adler32(1, bw_test::to_bytes("Wikipedia")), 0x11E60398u);
  Bytes bytes = noise(300000);
  const Bytes highest(100000, 0xFF);  // the largest sums between reductions
  for (const auto isa : kesto_brindlewick_format::ISAS) {
    if (!detail::adler32_isa_available(isa)) continue;
    SCOPED_TRACE(std::string(kesto_brindlewick_format::isa_name(isa)));
    for (const std::size_t size :
         {0uz, 1uz, 63uz, 64uz, 65uz, 127uz, 5503uz, 5504uz, 5505uz, 5552uz, 5553uz, 11008uz, 65536uz, 299968uz}) {
      for (const std::size_t offset : {0uz, 1uz, 31uz}) {
        for (const std::uint32_t sum : {1u, 0xFFF0FFF0u, 0x12345678u % 65521u}) {
          const auto piece = std::span<const std::uint8_t>(bytes).subspan(offset, size);
          EXPECT_EQ(detail::adler32_on(isa, sum, piece), adler32_by_definition(sum, piece)) << size << " at " << offset;
        }
      }
    }
    EXPECT_EQ(detail::adler32_on(isa, 0xFFF0FFF0u, highest), adler32_by_definition(0xFFF0FFF0u, highest));
  }
}

TEST(Adler32, RunsOurKernelOnlyWhereEveryExtensionItNeedsIs) {
  using kesto_brindlewick_format::CpuFeatures;
  using kesto_brindlewick_format::Isa;
  CpuFeatures foundation;
  foundation.avx512f = true;
  CpuFeatures both = foundation;
  both.avx512bw = true;
  EXPECT_TRUE(detail::adler32_isa_runs_on(Isa::Scalar, CpuFeatures{}));
  EXPECT_FALSE(detail::adler32_isa_runs_on(Isa::Avx512, foundation));
#if defined(__x86_64__)
  EXPECT_TRUE(detail::adler32_isa_runs_on(Isa::Avx512, both));
#endif
  EXPECT_FALSE(detail::adler32_isa_runs_on(Isa::Avx2, both));
}

}  // namespace
}  // namespace brindlewick_format
