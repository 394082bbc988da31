// The progress bar's text.

#include "brindlewick_frontend/progress.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace brindlewick_frontend {
namespace {

TEST(Progress, LineShowsCountsRateAndTimeLeft) {
  struct Row {
    std::size_t done, failed, total;
    double seconds;
    std::string_view expected;
  };
  const Row rows[] = {
      {0, 0, 1000, 0.0, "[....................]    0/1000 files, 0 failed, -- files/s, --:-- left"},
      {250, 3, 1000, 2.0, "[#####...............]  250/1000 files, 3 failed, 125.0 files/s, 0:06 left"},
      {1, 0, 7201, 1.0, "[....................]    1/7201 files, 0 failed, 1.0 files/s, 2:00:00 left"},
      {5, 5, 5, 0.5, "[####################] 5/5 files, 5 failed, 10.0 files/s, 0:00 left"},
  };
  for (const Row& row : rows) EXPECT_EQ(progress_line(row.done, row.failed, row.total, row.seconds), row.expected);
}

}  // namespace
}  // namespace brindlewick_frontend
