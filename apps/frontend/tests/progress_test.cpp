// The progress bar's text.

#include "brindlewick_frontend/progress.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace brindlewick_frontend {
namespace {

// Compares the progress and summary lines with exact strings, first with no width given and then
// at widths that force them to shrink. The expected bars follow from PROGRESS_BAR_CELLS and
// PROGRESS_BAR_MIN_CELLS, so changing either means new rows here.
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

// A line never reaches the terminal's last column: the bar narrows, then
// goes, then the time left, the rate and the failures go.
TEST(Progress, LineFitsTheTerminalsWidth) {
  struct Row {
    std::size_t columns;
    std::string_view expected;
  };
  // The full counts take 51 characters. At 74 columns 73 are usable, which leaves 22, or 19 cells
  // after brackets and space, and 250 * 19 / 1000 fills 4. At 59 columns only 4 cells would be
  // left, so the bar goes.
  const Row rows[] = {
      {120, "[#####...............]  250/1000 files, 3 failed, 125.0 files/s, 0:06 left"},
      {75, "[#####...............]  250/1000 files, 3 failed, 125.0 files/s, 0:06 left"},
      {74, "[####...............]  250/1000 files, 3 failed, 125.0 files/s, 0:06 left"},
      {60, "[#....]  250/1000 files, 3 failed, 125.0 files/s, 0:06 left"},
      {59, " 250/1000 files, 3 failed, 125.0 files/s, 0:06 left"},
      {50, " 250/1000 files, 3 failed, 125.0 files/s"},
      {40, " 250/1000 files, 3 failed"},
      {20, " 250/1000 files"},
      {8, " 250/10"},
      {1, ""},
      {0, ""},
  };
  for (const Row& row : rows) {
    const std::string line = progress_line(250, 3, 1000, 2.0, row.columns);
    EXPECT_EQ(line, row.expected) << row.columns;
    // Strictly less keeps the last column free; the 1 lets a width of 0 pass with an empty line.
    EXPECT_LT(line.size(), std::max<std::size_t>(row.columns, 1)) << row.columns;
  }
}

TEST(Progress, SummarySaysWhatHappenedInOneLineThatFits) {
  EXPECT_EQ(summary_line(998, 2, 3, 12.34), "998 written, 2 skipped (exists), 3 failed, 12.3 s elapsed");
  EXPECT_EQ(summary_line(0, 5, 0, 0.04), "0 written, 5 skipped (exists), 0 failed, 0.0 s elapsed");
  EXPECT_EQ(summary_line(1, 0, 0, 3725), "1 written, 0 skipped (exists), 0 failed, 1:02:05 elapsed");
  // The long form has 57 characters and 49 are usable, so the 40 of the short form are used.
  EXPECT_EQ(summary_line(998, 2, 3, 12.34, 50), "998 written, 2 skipped, 3 failed, 12.3 s");
  EXPECT_EQ(summary_line(998, 2, 3, 12.34, 20), "998 written, 2 skip");
  // No open descriptor has the number -1, so the size query fails.
  EXPECT_EQ(terminal_columns(-1), std::nullopt);
}

}  // namespace
}  // namespace brindlewick_frontend
