// The progress bar's text.

#include "brindlewick_frontend/progress.hpp"

#include <sys/ioctl.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace brindlewick_frontend {
namespace {

// Builds the one-line texts of a run, the progress line and the closing summary, and asks a
// terminal for its width. Both texts are composed in full first and then shortened to one column
// less than the given width; ANY_WIDTH lifts that limit. The time left, and an elapsed time of a
// minute or more, are rounded to whole seconds and show hours only from 3600 on: 3725 gives
// 1:02:05, 6 gives 0:06.
std::string seconds_text(double seconds) {
  const auto total = static_cast<unsigned long long>(seconds + 0.5);
  char text[32];
  if (total >= 3600) {
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", total / 3600, total / 60 % 60, total % 60);
  } else {
    std::snprintf(text, sizeof text, "%llu:%02llu", total / 60, total % 60);
  }
  return text;
}

}  // namespace

std::string progress_line(std::size_t done, std::size_t failed, std::size_t total, double seconds,
                          std::size_t columns) {
  const std::string total_text = std::to_string(total);
  std::string done_text = std::to_string(done);
  // Padding to the width of the total keeps the line from shifting as the count grows: 250 of 1000
  // is shown as " 250/1000".
  if (done_text.size() < total_text.size()) done_text.insert(0, total_text.size() - done_text.size(), ' ');
  // The parts after the bar, the ones to keep longest first.
  std::vector<std::string> parts{done_text + "/" + total_text + " files", std::to_string(failed) + " failed"};
  // With no file done or no time passed there is no rate to divide by, so dashes hold the places.
  if (done == 0 || seconds <= 0) {
    parts.emplace_back("-- files/s");
    parts.emplace_back("--:-- left");
  } else {
    const double rate = static_cast<double>(done) / seconds;
    char rate_text[32];
    std::snprintf(rate_text, sizeof rate_text, "%.1f", rate);
    parts.emplace_back(std::string(rate_text) + " files/s");
    // Callers keep done at or below total, because this subtraction is unsigned.
    parts.emplace_back(seconds_text(static_cast<double>(total - done) / rate) + " left");
  }
  // The last column stays empty: a line that fills it wraps on some terminals.
  const std::size_t room = columns == ANY_WIDTH ? ANY_WIDTH : (columns > 0 ? columns - 1 : 0);
  auto joined = [&](std::size_t count) {
    std::string text = parts[0];
    for (std::size_t i = 1; i < count; ++i) text += ", " + parts[i];
    return text;
  };
  // Parts go from the end: time left, rate, failures. The file count stays, cut by characters if
  // even it is too long.
  std::size_t kept = parts.size();
  while (kept > 1 && joined(kept).size() > room) --kept;
  std::string counts = joined(kept);
  if (counts.size() > room) counts.resize(room);

  // "[" cells "] " before the counts, when there is room for a useful bar.
  const std::size_t spare = room == ANY_WIDTH ? ANY_WIDTH : room - counts.size();
  // The 3 covers both brackets and the space after them.
  if (kept < parts.size() || spare < PROGRESS_BAR_MIN_CELLS + 3) return counts;
  const std::size_t cells = std::min(PROGRESS_BAR_CELLS, spare - 3);
  // An empty run counts as complete, which also avoids a division by zero.
  const std::size_t filled = total == 0 ? cells : done * cells / total;
  std::string line = "[";
  line.append(filled, '#');
  line.append(cells - filled, '.');
  return line + "] " + counts;
}

std::string summary_line(std::size_t written, std::size_t skipped, std::size_t failed, double seconds,
                         std::size_t columns) {
  char elapsed[32];
  if (seconds < 60) {
    std::snprintf(elapsed, sizeof elapsed, "%.1f s", seconds);
  } else {
    std::snprintf(elapsed, sizeof elapsed, "%s", seconds_text(seconds).c_str());
  }
  const std::string counts[] = {std::to_string(written), std::to_string(skipped), std::to_string(failed)};
  std::string line =
      counts[0] + " written, " + counts[1] + " skipped (exists), " + counts[2] + " failed, " + elapsed + " elapsed";
  const std::size_t room = columns == ANY_WIDTH ? ANY_WIDTH : (columns > 0 ? columns - 1 : 0);
  if (line.size() > room)
    line = counts[0] + " written, " + counts[1] + " skipped, " + counts[2] + " failed, " + elapsed;
  if (line.size() > room) line.resize(room);
  return line;
}

std::optional<std::size_t> terminal_columns(int fd) {
  winsize size{};
  // Some terminals report zero columns when their size is unknown; that counts as no answer.
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return std::nullopt;
  return size.ws_col;
}

}  // namespace brindlewick_frontend
