// The platform-free logic of the extensions, as tables of plain values.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "mac/error_code.hpp"
#include "mac/geometry.hpp"
#include "mac/process.hpp"

namespace {

using namespace brindlewick_ql::mac;
using Kind = brindlewick_quicklook::QuickLookError::Kind;

// Both are inputs only. NaN compares unequal even to itself, so an expected value of NaN could not
// be checked with EXPECT_EQ.
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

TEST(ErrorCode, OnlyOverBudgetAndNoPreviewHaveCodesOfTheirOwn) {
  const struct {
    Kind kind;
    long code;
  } table[] = {{Kind::ReadFailed, 1}, {Kind::OverBudget, 2},        {Kind::Format, 1},
               {Kind::NoPreview, 3},  {Kind::PreviewUnreadable, 1}, {Kind::NothingShown, 1}};
  // The cast puts the kind's number in the failure message, which tells apart the four rows that
  // share code 1.
  for (const auto& row : table) EXPECT_EQ(error_code(row.kind), row.code) << static_cast<int>(row.kind);
}

// A plain clamp to 1..4 would not satisfy this table: it would turn positive infinity into 4 and
// let NaN through, while both must give 1.
TEST(ThumbnailScale, ClampsToOneToFourAndFallsBackToOne) {
  const struct {
    double in, out;
  } table[] = {{2, 2},
               {0.5, 1},
               {8, 4},
               {1, 1},
               {4, 4},
               {3.25, 3.25},
               {0, 1},
               {-1, 1},
               {-0.0, 1},
               {inf, 1},
               {-inf, 1},
               {nan, 1},
               {std::numeric_limits<double>::denorm_min(), 1}};
  for (const auto& row : table) EXPECT_EQ(thumbnail_scale(row.in), row.out) << row.in;
}

// Each refused row spoils one dimension only, so a check that looked at width alone or height
// alone would fail. The NaN rows need care because every ordered comparison with NaN is false:
// refusing only when max < min would accept them.
TEST(SizeRange, MaximumBelowMinimumOrNaNIsRefused) {
  const struct {
    Size min, max;
    bool ok;
  } table[] = {
      {{0, 0}, {256, 256}, true},      {{128, 128}, {128, 128}, true}, {{300, 300}, {200, 400}, false},
      {{300, 300}, {400, 200}, false}, {{nan, 0}, {256, 256}, false},  {{0, 0}, {256, nan}, false},
  };
  for (const auto& row : table) EXPECT_EQ(size_range_ok(row.min, row.max), row.ok);
}

// Pixels are divided by the scale before the bounds apply: 512x256 at scale 2 is 256x128 points.
// In the 300x60 row the width is lowered to 200 while the height is raised to 100.
TEST(ContextSize, ThumbnailInPointsRaisedToMinimumAndLoweredToMaximum) {
  const struct {
    std::uint32_t w, h;
    double s;
    Size min, max, want;
  } table[] = {
      {512, 256, 2, {0, 0}, {256, 256}, {256, 128}},
      {128, 64, 1, {128, 128}, {128, 128}, {128, 128}},
      {100, 50, 1, {128, 128}, {512, 512}, {128, 128}},
      // Each dimension on its own: the context need not keep the picture's shape.
      {300, 60, 1, {0, 100}, {200, 512}, {200, 100}},
      {3, 5, 3, {0, 0}, {10, 10}, {1, 5.0 / 3.0}},
      // A NaN bound is ignored, so only the other bound applies.
      {100, 50, 1, {nan, nan}, {80, 80}, {80, 50}},
      {100, 50, 1, {60, 60}, {nan, nan}, {100, 60}},
  };
  for (const auto& row : table) {
    const Size got = context_size(row.w, row.h, row.s, row.min, row.max);
    // The comparison tolerates a few units in the last place, since 5/3 has no exact binary value.
    EXPECT_DOUBLE_EQ(got.width, row.want.width) << row.w << "x" << row.h;
    EXPECT_DOUBLE_EQ(got.height, row.want.height) << row.w << "x" << row.h;
  }
}

// The smaller of the two clip-to-image ratios sets the size, and the spare space is halved. For
// the 16x16 image in the 64x32 clip the ratios are 4 and 2, so it becomes 32x32 and x is 10 + (64
// - 32) / 2 = 26.
TEST(DrawingRect, FitsAndCentresWithAspectKept) {
  const struct {
    Rect clip;
    Size image;
    Rect want;
  } table[] = {
      {{0, 0, 128, 128}, {128, 64}, {0, 32, 128, 64}},
      {{0, 0, 128, 128}, {100, 50}, {0, 32, 128, 64}},  // scaled up by 1.28
      {{0, 0, 100, 100}, {400, 800}, {25, 0, 50, 100}},  // scaled down, bands left and right
      {{10, 20, 64, 32}, {16, 16}, {26, 20, 32, 32}},   // origin of the clip box kept
      {{5, 5, 0, 0}, {100, 50}, {5, 5, 0, 0}},          // empty clip: zero size
  };
  for (const auto& row : table) {
    const Rect got = drawing_rect(row.clip, row.image);
    EXPECT_DOUBLE_EQ(got.x, row.want.x);
    EXPECT_DOUBLE_EQ(got.y, row.want.y);
    EXPECT_DOUBLE_EQ(got.width, row.want.width);
    EXPECT_DOUBLE_EQ(got.height, row.want.height);
  }
}

TEST(DrawingRect, NaNRatioGivesWayToTheOther) {
  // 0/0 in width: the height ratio decides.
  const Rect got = drawing_rect({0, 0, 0, 100}, {0, 50});
  // The height ratio is 100/50 = 2, which fills the clip and leaves y at 0. A NaN that spread into
  // either value would fail these checks, as it equals nothing.
  EXPECT_DOUBLE_EQ(got.height, 100);
  EXPECT_DOUBLE_EQ(got.y, 0);
}

TEST(RgbaBuffer, ExactLengthOnlyAndNoOverflow) {
  constexpr std::uint32_t max32 = std::numeric_limits<std::uint32_t>::max();
  EXPECT_TRUE(rgba_buffer_fits(128, 64, 128 * 64 * 4));
  EXPECT_FALSE(rgba_buffer_fits(128, 64, 128 * 64 * 4 - 1));
  EXPECT_FALSE(rgba_buffer_fits(128, 64, 128 * 64 * 4 + 4));
  EXPECT_TRUE(rgba_buffer_fits(0, 7, 0));
  // (2^32-1)^2 x 4 wraps to a small number in 64 bits; it must not match it.
  const std::uint64_t wrapped = std::uint64_t{max32} * max32 * 4;
  EXPECT_FALSE(rgba_buffer_fits(max32, max32, static_cast<std::size_t>(wrapped)));
}

// Copies the strings and skips null pointers, so a stray null in the middle would not show in the
// result; the caller checks the pointer count and the final null separately.
std::vector<std::string> strings_of(const ExtensionArgv& argv) {
  std::vector<std::string> out;
  for (char* p : argv.pointers()) {
    if (p != nullptr) out.emplace_back(p);
  }
  return out;
}

// A C string ends at its first NUL, so "a\0b" would reach the receiver as "a"; such an argument is
// dropped whole. An empty argument is kept, and an empty list still yields the closing null.
TEST(ExtensionArgv, KeepsArgumentsWithoutNulInOrderAndEndsInNull) {
  using namespace std::string_literals;
  const struct {
    std::vector<std::string> in;
    std::vector<std::string> kept;
  } table[] = {
      {{"/x/brindlewick_ql_thumbnail", "--out", "dir"}, {"/x/brindlewick_ql_thumbnail", "--out", "dir"}},
      {{"exe", "a\0b"s, "c", "d"}, {"exe", "c", "d"}},
      {{"\0"s, "", "x"}, {"", "x"}},
      {{}, {}},
  };
  for (const auto& row : table) {
    // The views borrow from the row, which outlives them.
    std::vector<std::string_view> views(row.in.begin(), row.in.end());
    ExtensionArgv argv = extension_argv(views);
    EXPECT_EQ(argv.argc(), static_cast<int>(row.kept.size()));
    // This must stop the test on failure, because the next line indexes the last pointer.
    ASSERT_EQ(argv.pointers().size(), row.kept.size() + 1);
    EXPECT_EQ(argv.argv()[row.kept.size()], nullptr);
    EXPECT_EQ(strings_of(argv), row.kept);
  }
}

TEST(ExtensionArgv, CountAboveIntRangeIsPassedAsZero) {
  EXPECT_EQ(argc_of(0), 0);
  EXPECT_EQ(argc_of(2'147'483'647), 2'147'483'647);
  // One above the largest int: a bare narrowing to int could not hold this count.
  EXPECT_EQ(argc_of(2'147'483'648), 0);
}

TEST(ExitStatus, ByteRangePassesEverythingElseIsOne) {
  const struct {
    int in;
    int out;
  } table[] = {{0, 0},
               {1, 1},
               {255, 255},
               {256, 1},
               {-1, 1},
               {std::numeric_limits<int>::min(), 1},
               {std::numeric_limits<int>::max(), 1}};
  // 256 has to become 1 because its low eight bits are zero, and a parent process that sees only
  // those would read success.
  for (const auto& row : table) EXPECT_EQ(exit_status(row.in), row.out) << row.in;
}

TEST(Quoted, EscapesQuotesBackslashesAndControlCharacters) {
  using namespace std::string_literals;
  const struct {
    std::string in, out;
  } table[] = {
      {"BWThumbnailProvider", "\"BWThumbnailProvider\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\n\t\r"s + '\0', "\"\\n\\t\\r\\0\""},
      {"\x1b\x7f", "\"\\u{1b}\\u{7f}\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
  };
  for (const auto& row : table) EXPECT_EQ(quoted_name(row.in), row.out);
}

}  // namespace
