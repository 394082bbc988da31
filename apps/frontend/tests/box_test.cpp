// The box of a thumbnail as a user writes it.

#include "brindlewick_frontend/box.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace brindlewick_frontend {
namespace {

// Pins down which texts parse as a box: one or two decimals joined by x, where digits may be
// missing on one side of the point. Signs, exponents, spaces, commas, inf, nan and a lone point
// all give nullopt.
TEST(Box, IsTwoPlainDecimalsOrOneForASquare) {
  EXPECT_EQ(parse_box("512x512"), (Box{512, 512}));
  EXPECT_EQ(parse_box("1.5x2."), (Box{1.5, 2}));
  EXPECT_EQ(parse_box(".25x0"), (Box{0.25, 0}));
  EXPECT_EQ(parse_box("256"), (Box{256, 256}));
  EXPECT_EQ(parse_box("100.5"), (Box{100.5, 100.5}));
  EXPECT_EQ(parse_box("0"), (Box{0, 0}));
  for (std::string_view bad : {"", "x", "-256", "256 ", "2e2", "inf", "512x", "x512", "-1x5", "+1x5", "1e3x5", "infx5",
                               "nanx5", "0x10x10", "1..5x2", " 5x5", "5x5 ", "5,5x5", "."}) {
    EXPECT_EQ(parse_box(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace brindlewick_frontend
