// fit: the size a picture takes in a thumbnail box.

#include <cmath>
#include <limits>
#include <optional>

#include <gtest/gtest.h>

#include "brindlewick_quicklook/decode.hpp"

namespace brindlewick_quicklook {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

struct FitCase {
  std::uint32_t width, height;
  double box_width, box_height;
  std::optional<FittedSize> expected;
};

TEST(Fit, FillsTheBoxWithTheAspectRatioKept) {
  const FitCase cases[] = {
      {1000, 500, 256, 256, FittedSize{256, 128}},  // reduced to the limiting side
      {100, 50, 512, 512, FittedSize{512, 256}},    // a small picture is enlarged to the box
      {3000, 10, 4096, 4096, FittedSize{2048, 7}},  // the box is capped at 2048
      {1, 1, 1, 1, FittedSize{1, 1}},
      {10000, 1, 64, 64, FittedSize{64, 1}},        // the short side is held at one pixel
      {100, 100, 100.7, 100.7, FittedSize{100, 100}},  // a fractional box side drops its fraction
      {3, 2, 1.5, 100, FittedSize{1, 1}},           // 0.5 x 3 rounds to 2, held at the box's 1.5
      {2, 3, 100, 5, FittedSize{3, 5}},             // 10/3 rounds to 3
      {5, 2, 3, 100, FittedSize{3, 1}},             // 1.2 rounds to 1
      {4, 1, 6, 6, FittedSize{6, 2}},               // 1.5 rounds away from zero
      {2, 1, 5, 5, FittedSize{5, 3}},               // 2.5 rounds away from zero, not to even
      {2048, 2048, 2048, 2048, FittedSize{2048, 2048}},
      {1, 2048, 1e9, 2048, FittedSize{1, 2048}},     // a huge but finite side is capped
  };
  for (const FitCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " in " << c.box_width << "x" << c.box_height);
    EXPECT_EQ(fit(c.width, c.height, c.box_width, c.box_height), c.expected);
  }
}

TEST(Fit, GivesNothingForAnUnusableBoxOrPicture) {
  const struct {
    std::uint32_t width, height;
    double box_width, box_height;
  } cases[] = {
      {10, 10, 0, 0},     {10, 10, 0.5, 100}, {10, 10, 100, 0.999}, {10, 10, -5, 100},
      {10, 10, inf, 100}, {10, 10, 100, inf}, {10, 10, -inf, 100},  {10, 10, nan, 100},
      {10, 10, 100, nan}, {0, 10, 100, 100},  {10, 0, 100, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " in " << c.box_width << "x" << c.box_height);
    EXPECT_EQ(fit(c.width, c.height, c.box_width, c.box_height), std::nullopt);
  }
}

}  // namespace
}  // namespace brindlewick_quicklook
