/*
 * Checks the byte-stream layer: plain reads and borrowed fills of BufferedReader, the
 * LimitedReader view that bounds them, ChainSource that joins two sources, and the helpers that
 * read up to a delimiter, to the end or an exact count. A ScriptedSource supplies known bytes in
 * set chunk sizes and can fail after a set number of them. The main rule is that no byte is lost,
 * repeated or consumed beyond what was taken, so several tests read on from the same reader after
 * the call under test.
 */
#include "brindlewick_format/stream.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "bw_test/document.hpp"
#include "bw_test/sources.hpp"

namespace brindlewick_format {
namespace {

using bw_test::Bytes;
using bw_test::ScriptedSource;
using bw_test::to_bytes;
using bw_test::to_string;

// Read patterns of the source under test, and buffer capacities of the reader
// on top: a delimiter split across a refill is where such code breaks.
struct Chunking {
  std::vector<std::size_t> chunks;
  std::size_t capacity;
};
const Chunking CHUNKINGS[] = {
    {{SIZE_MAX}, 8192}, {{1}, 8192}, {{1}, 1}, {{3, 1, 7}, 5}, {{2}, 3}, {{SIZE_MAX}, 2}, {{5, 2}, 4096},
};

std::string describe(const Chunking& c) {
  std::string out = "chunks";
  for (auto n : c.chunks) out += " " + (n == SIZE_MAX ? std::string("all") : std::to_string(n));
  return out + ", capacity " + std::to_string(c.capacity);
}

TEST(BufferedReader, MixedReadsAndFillsGiveEveryByteOnceInOrder) {
  const auto data = bw_test::pattern(1000);
  for (const auto& c : CHUNKINGS) {
    SCOPED_TRACE(describe(c));
    ScriptedSource source(data, c.chunks);
    BufferedReader reader(source, c.capacity);
    Bytes got;
    // Even steps borrow from the buffer and odd steps copy out, so both ways must share one
    // position. The loop ends on an empty fill; a read at the end adds 0 bytes and leaves the exit
    // to the next even step.
    for (std::size_t step = 0;; ++step) {
      if (step % 2 == 0) {
        auto buffered = reader.fill_buf();
        ASSERT_TRUE(buffered);
        if (buffered->empty()) break;
        const std::size_t n = std::min<std::size_t>(buffered->size(), 1 + step % 5);
        got.insert(got.end(), buffered->begin(), buffered->begin() + static_cast<std::ptrdiff_t>(n));
        reader.consume(n);
      } else {
        std::uint8_t out[9000];
        // Sizes stay within 1 to 9000, starting with 38 and 112: never zero, never beyond out, and
        // able to exceed even the 8192-byte buffer.
        auto n = reader.read(std::span(out, 1 + (step * 37) % sizeof out));
        ASSERT_TRUE(n);
        got.insert(got.end(), out, out + *n);
      }
    }
    EXPECT_EQ(got, data);
  }
}

TEST(BufferedReader, MovedFromReaderReadsAsEndAndTheMoveKeepsBufferedBytes) {
  const auto data = to_bytes("abcdef");
  ScriptedSource source(data);
  BufferedReader first(source, 4);
  // Puts bytes into the buffer before the move. Once 'a' is consumed, what was read ahead has to
  // travel to second, and the rest still comes from the source.
  ASSERT_TRUE(first.fill_buf());
  first.consume(1);
  BufferedReader second(std::move(first));
  // A moved-from reader that went back to the source would take bytes that second then misses.
  auto rest = first.fill_buf();  // NOLINT(bugprone-use-after-move): defined as empty
  ASSERT_TRUE(rest);
  EXPECT_TRUE(rest->empty());
  Bytes got;
  LimitedReader all(second, UINT64_MAX);
  ASSERT_TRUE(read_to_end(all, got));
  EXPECT_EQ(to_string(got), "bcdef");
}

TEST(BufferedReader, PassesTheSourceFailureThrough) {
  const auto data = to_bytes("abcdef");
  // With chunks of 2 and a failure after 3 bytes, the reads give 2, then 1, then the error: bytes
  // that came before the failure are delivered first.
  ScriptedSource source(data, {2}, 3, IoError{"disk on fire"});
  BufferedReader reader(source, 8);
  std::uint8_t out[8];
  EXPECT_EQ(*reader.read(out), 2u);
  EXPECT_EQ(*reader.read(out), 1u);
  EXPECT_EQ(reader.read(out).error(), IoError{"disk on fire"});
}

TEST(ReadUntil, StopsAtTheDelimiterOrTheLimitAndLeavesTheRestUnread) {
  struct Case {
    std::string data;
    std::uint64_t limit;
    std::string taken;
    std::string left;
  };
  // The delimiter is part of what is taken and counts towards the limit: for "ab\0cd" a limit of 3
  // includes it, while 2 stops short and leaves it as the next byte. A missing delimiter or a zero
  // limit is no error. Strings holding 0x00 get a length, since a bare literal would end there.
  const Case cases[] = {
      {std::string("ab\0cd", 5), 100, std::string("ab\0", 3), "cd"},
      {std::string("ab\0cd", 5), 3, std::string("ab\0", 3), "cd"},
      {std::string("ab\0cd", 5), 2, "ab", std::string("\0cd", 3)},
      {std::string("\0\0", 2), 9, std::string("\0", 1), std::string("\0", 1)},
      {"abcd", 9, "abcd", ""},
      {std::string("a\0", 2) + "0123456789abcdefghij", 100, std::string("a\0", 2), "0123456789abcdefghij"},
      {"abcd", 0, "", "abcd"},
      {"", 9, "", ""},
  };
  for (const auto& c : CHUNKINGS) {
    for (const auto& k : cases) {
      SCOPED_TRACE(describe(c) + ", limit " + std::to_string(k.limit) + ", data " + k.data);
      const auto data = to_bytes(k.data);
      ScriptedSource source(data, c.chunks);
      BufferedReader reader(source, c.capacity);
      ByteBuffer got;
      // A byte already in the buffer shows that read_until() appends and that its count leaves out
      // what was there.
      got.append(to_bytes(">"), 1);
      LimitedReader view(reader, k.limit);
      auto n = read_until(view, 0x00, got);
      ASSERT_TRUE(n);
      EXPECT_EQ(*n, k.taken.size());
      EXPECT_EQ(to_string(got.bytes()), ">" + k.taken);
      // Growth never reserves past what the view could give.
      EXPECT_LE(got.capacity(), 1 + k.limit);

      Bytes left;
      // A second view of the same reader starts where the first stopped, so bytes buffered but not
      // taken must turn up here.
      LimitedReader rest(reader, UINT64_MAX);
      ASSERT_TRUE(read_to_end(rest, left));
      EXPECT_EQ(to_string(left), k.left);
    }
  }
}

TEST(ReadUntil, ReportsAFailureMidway) {
  const auto data = to_bytes("abcdef");
  ScriptedSource source(data, {1}, 4, IoError{"gone"});
  BufferedReader reader(source, 2);
  ByteBuffer got;
  LimitedReader view(reader, 100);
  EXPECT_EQ(read_until(view, 0x00, got).error(), IoError{"gone"});
}

TEST(ReadToEndAndCopy, TakeExactlyTheViewAndCountWhatTheyGot) {
  const auto data = bw_test::pattern(20000);
  for (const std::uint64_t limit :
       {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{8191}, std::uint64_t{8192}, std::uint64_t{8193},
        std::uint64_t{19999}, std::uint64_t{20000}, std::uint64_t{UINT64_MAX}}) {
    for (const auto& c : CHUNKINGS) {
      SCOPED_TRACE(describe(c) + ", limit " + std::to_string(limit));
      const std::size_t expected = static_cast<std::size_t>(std::min<std::uint64_t>(limit, data.size()));
      {
        ScriptedSource source(data, c.chunks);
        BufferedReader reader(source, c.capacity);
        LimitedReader skip(reader, limit);
        auto copied = copy_to_sink(skip);
        ASSERT_TRUE(copied);
        EXPECT_EQ(*copied, expected);
        std::uint8_t next = 0;
        if (expected < data.size()) {
          // The reader's next byte proves that the skip took neither more nor less than the limit.
          // Once all data is taken there is none left to check.
          ASSERT_TRUE(read_exact(reader, std::span(&next, 1)));
          EXPECT_EQ(next, data[expected]);
        }
      }
      {
        ScriptedSource source(data, c.chunks);
        BufferedReader reader(source, c.capacity);
        LimitedReader view(reader, limit);
        Bytes got;
        auto n = read_to_end(view, got);
        ASSERT_TRUE(n);
        EXPECT_EQ(*n, expected);
        EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin()) && got.size() == expected);
        // The buffer follows the bytes that came, never the view's size.
        EXPECT_LE(got.capacity(), std::min<std::uint64_t>(limit, std::max<std::size_t>(8 * expected, 8192)));
      }
    }
  }
}

TEST(ReadToEndAndCopy, ReportFailures) {
  const auto data = bw_test::pattern(20000);
  // 12000 of the 20000 bytes arrive, then the error. Returning a count of 12000 instead would pass
  // cut input off as complete.
  ScriptedSource a(data, {4096}, 12000, IoError{"eio"});
  BufferedReader ra(a);
  LimitedReader va(ra, UINT64_MAX);
  EXPECT_EQ(copy_to_sink(va).error(), IoError{"eio"});

  ScriptedSource b(data, {4096}, 12000, IoError{"eio"});
  BufferedReader rb(b);
  LimitedReader vb(rb, UINT64_MAX);
  Bytes got;
  EXPECT_EQ(read_to_end(vb, got).error(), IoError{"eio"});
}

TEST(ReadExact, FillsAcrossShortReadsAndFailsWhenTheSourceEnds) {
  const auto data = to_bytes("0123456789");
  ScriptedSource source(data, {1, 2});
  std::uint8_t out[7];
  ASSERT_TRUE(read_exact(source, out));
  EXPECT_EQ(to_string(out), "0123456");
  // Seven of the ten bytes are gone, so this call finds 3 of the 7 it needs, which is an error and
  // not a short result.
  EXPECT_EQ(read_exact(source, out).error(), IoError{UNEXPECTED_END_TEXT});

  ScriptedSource failing(data, {1}, 3, IoError{"eio"});
  EXPECT_EQ(read_exact(failing, out).error(), IoError{"eio"});
}

TEST(ChainSource, ContinuesWithTheSecondSourceThroughReadsAndFills) {
  const auto head = to_bytes("ab");
  const auto tail = to_bytes("cdefgh");
  for (const auto& c : CHUNKINGS) {
    SCOPED_TRACE(describe(c));
    SpanSource first(head);
    ScriptedSource source(tail, c.chunks);
    BufferedReader second(source, c.capacity);
    ChainSource chain(first, second);
    std::uint8_t one = 0;
    ASSERT_TRUE(read_exact(chain, std::span(&one, 1)));
    EXPECT_EQ(one, 'a');
    ByteBuffer got;
    // One byte is left in head and three come from tail, so the view crosses the join. With no 'z'
    // in the data, the limit of 4 ends it.
    LimitedReader view(chain, 4);
    ASSERT_TRUE(read_until(view, 'z', got));
    EXPECT_EQ(to_string(got.bytes()), "bcde");
    std::uint8_t out[8];
    auto n = chain.read(out);
    ASSERT_TRUE(n);
    // How many bytes arrive depends on the chunking, so just the first one is compared.
    EXPECT_EQ(out[0], 'f');
  }
}

TEST(ChainSource, GivesBackWhatADelimiterSearchReadPastInEitherSource) {
  struct Case {
    std::string head;
    std::string tail;
    std::string taken;
  };
  // The delimiter lies in the first source, in the second, or in neither. In the first case 'b' is
  // still unread in head and must come out before tail.
  const Case cases[] = {
      {std::string("a\0b", 3), "cdef", std::string("a\0", 2)},
      {"ab", std::string("cd\0ef", 5), std::string("abcd\0", 5)},
      {"", std::string("\0", 1), std::string("\0", 1)},
      {"ab", "cd", "abcd"},
  };
  for (const auto& c : CHUNKINGS) {
    for (const auto& k : cases) {
      SCOPED_TRACE(describe(c) + ", head " + k.head);
      const auto head = to_bytes(k.head);
      const auto tail = to_bytes(k.tail);
      SpanSource first(head);
      ScriptedSource source(tail, c.chunks);
      BufferedReader second(source, c.capacity);
      ChainSource chain(first, second);
      ByteBuffer got;
      LimitedReader view(chain, 100);
      ASSERT_TRUE(read_until(view, 0x00, got));
      EXPECT_EQ(to_string(got.bytes()), k.taken);
      Bytes rest;
      LimitedReader all(chain, UINT64_MAX);
      ASSERT_TRUE(read_to_end(all, rest));
      // What was taken plus the rest must equal both inputs joined, which catches bytes lost,
      // doubled or out of order.
      EXPECT_EQ(to_string(got.bytes()) + to_string(rest), k.head + k.tail);
    }
  }
}

TEST(LimitedSource, EndsAtItsLimitWhateverTheReadSize) {
  const auto data = to_bytes("0123456789");
  ScriptedSource source(data);
  LimitedSource view(source, 4);
  std::uint8_t out[16];
  EXPECT_EQ(*view.read(out), 4u);
  EXPECT_EQ(view.remaining(), 0u);
  EXPECT_EQ(*view.read(out), 0u);
  // The request for 16 bytes has to be cut to 4 before it reaches the source; anything read ahead
  // and dropped would raise this count.
  EXPECT_EQ(source.served(), 4u);
}

TEST(OsErrorText, IsTheSystemDescriptionWithTheNumber) {
  EXPECT_EQ(os_error_text(ENOENT), std::string(std::strerror(ENOENT)) + " (os error 2)");
  // A number the system doesn't know must still keep its suffix; the wording before it is left
  // open.
  EXPECT_TRUE(os_error_text(99999).ends_with(" (os error 99999)"));
}

}  // namespace
}  // namespace brindlewick_format
