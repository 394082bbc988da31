// File lists and shards: the arithmetic that lets N runs split one collection.

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <initializer_list>

#include "cli.hpp"
#include "inputs.hpp"

namespace brindlewick_preview {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(Shard, IsKOverNWithKFromOneToN) {
  EXPECT_EQ(parse_shard("1/1"), (Shard{1, 1}));
  EXPECT_EQ(parse_shard("3/8"), (Shard{3, 8}));
  EXPECT_EQ(parse_shard("08/08"), (Shard{8, 8}));
  // The largest 32-bit value is still accepted on both sides; the list below holds 4294967296, one
  // more, which must be refused and not wrap to 0.
  EXPECT_EQ(parse_shard("4294967295/4294967295"), (Shard{4294967295u, 4294967295u}));
  for (std::string_view bad : {"", "1", "/", "0/3", "4/3", "1/0", "0/0", "-1/3", "+1/3", "1/3/5", " 1/3", "1/3 ",
                               "1.0/3", "a/b", "1/4294967296", "1:3"}) {
    EXPECT_EQ(parse_shard(bad), std::nullopt) << bad;
  }
}

// Every input lands in exactly one of the N shards, and each shard keeps input order.
TEST(Shard, EveryInputLandsInExactlyOneShard) {
  // The sizes include no input at all and more shards than inputs, where some shards stay empty.
  // With 7 inputs and 3 shards, shard 1 takes 0, 3 and 6, shard 2 takes 1 and 4, and shard 3 takes
  // 2 and 5.
  for (std::size_t count : {0u, 1u, 2u, 7u, 10u, 64u, 101u}) {
    for (std::uint32_t n : {1u, 2u, 3u, 4u, 7u, 10u, 11u, 200u}) {
      std::vector<int> taken(count, 0);
      for (std::uint32_t k = 1; k <= n; ++k) {
        const auto positions = shard_positions(count, Shard{k, n});
        EXPECT_TRUE(std::ranges::is_sorted(positions));
        for (std::size_t p : positions) {
          // Has to stop the test, since p indexes taken two lines further down.
          ASSERT_LT(p, count);
          EXPECT_EQ(p % n, k - 1) << "shard " << k << "/" << n << " takes every N-th from the K-th";
          ++taken[p];
        }
      }
      // A count of 0 would be an input that no shard took, and 2 or more one that several took.
      EXPECT_TRUE(std::ranges::all_of(taken, [](int t) { return t == 1; })) << count << " inputs, " << n << " shards";
    }
  }
  // Without a shard, all positions are taken.
  EXPECT_THAT(shard_positions(5, std::nullopt), ElementsAre(0, 1, 2, 3, 4));
  EXPECT_THAT(shard_positions(10, Shard{2, 4}), ElementsAre(1, 5, 9));
  EXPECT_THAT(shard_positions(1, Shard{2, 2}), IsEmpty());
}

TEST(FileList, SplitsOnLineFeedsOrNulsAndDropsEmptyNames) {
  using Names = std::vector<std::string>;
  EXPECT_EQ(split_list("a\nb c\n\n/d/e.brindlewick\n", false), (Names{"a", "b c", "/d/e.brindlewick"}));
  EXPECT_EQ(split_list("no newline at end", false), (Names{"no newline at end"}));
  // The literal has seven characters, so a length of 8 takes in its terminating NUL as well. The
  // data thus ends in two NULs, and the empty name between them is dropped. In this mode a line
  // feed is part of the name.
  EXPECT_EQ(split_list(std::string_view("a\nb\0c\n\0", 8), true), (Names{"a\nb", "c\n"}));
  EXPECT_EQ(split_list(std::string_view("x\0\0y", 4), true), (Names{"x", "y"}));
  // Only the line feed separates, so a list with CRLF line ends yields names that end in a
  // carriage return.
  EXPECT_EQ(split_list(" \r\n", false), (Names{" \r"})) << "a name is kept byte for byte";
  EXPECT_THAT(split_list("", false), IsEmpty());
  EXPECT_THAT(split_list("\n\n", false), IsEmpty());
  EXPECT_FALSE(read_list("/no/such/list", false).has_value());
}

// The span borrows the caller's list for the length of the call. The unnamed namespace keeps this
// helper apart from the one of the same name in cli_test.cpp.
std::expected<Invocation, UsageError> parse(std::initializer_list<std::string_view> args) {
  return parse_arguments(std::span(args.begin(), args.size()));
}

TEST(FileList, OptionsParseForInfoAndBatchesAndNeedWhatTheyNeed) {
  // There is no FILE here, and the line is still valid because --files-from stands in for it; a
  // bare "info" is refused in the table below.
  auto info = parse({"info", "--files-from", "-", "-0", "--shard", "2/5"});
  ASSERT_TRUE(info) << info.error().message;
  EXPECT_EQ(info->files_from, "-");
  EXPECT_TRUE(info->null_separated);
  EXPECT_EQ(info->shard, (Shard{2, 5}));
  EXPECT_THAT(info->inputs, IsEmpty()) << "the list may give every FILE";

  // A FILE on the command line and a list may be given together, and inputs holds only the former:
  // parsing records the list's name without reading it.
  auto batch = parse({"thumbnail", "a", "--box", "8x8", "-d", "o", "--files-from=list.txt", "--null", "--shard=1/1"});
  ASSERT_TRUE(batch) << batch.error().message;
  EXPECT_EQ(batch->inputs, std::vector<std::string>{"a"});
  EXPECT_EQ(batch->files_from, "list.txt");

  struct Row {
    std::initializer_list<std::string_view> args;
    std::string_view reason;
  };
  // For thumbnail, a list or a shard needs an output folder even with a single FILE or none, while
  // info takes both without one.
  const Row rows[] = {
      {{"info", "a", "--null"}, "option '--null' needs --files-from"},
      {{"info", "a", "--shard", "0/2"}, "invalid shard '0/2': expected K/N, whole numbers with 1 <= K <= N"},
      {{"info", "a", "--shard", "1/2", "--shard", "2/2"}, "option '--shard' given twice"},
      {{"info", "--files-from", "x", "--files-from", "y"}, "option '--files-from' given twice"},
      {{"info", "--files-from="}, "option '--files-from' needs a file name"},
      {{"info"}, "'info' needs a FILE"},
      {{"thumbnail", "--box", "8x8", "--files-from", "x"}, "option '--files-from' needs --output-dir"},
      {{"thumbnail", "a", "--box", "8x8", "--shard", "1/2"}, "option '--shard' needs --output-dir"},
      {{"extract", "a", "--files-from", "x"}, "option '--files-from' does not apply to 'extract'"},
      {{"extract", "a", "--shard", "1/2"}, "option '--shard' does not apply to 'extract'"},
  };
  for (const Row& row : rows) {
    auto parsed = parse(row.args);
    ASSERT_FALSE(parsed) << row.reason;
    EXPECT_EQ(parsed.error().message, row.reason);
  }
}

}  // namespace
}  // namespace brindlewick_preview
