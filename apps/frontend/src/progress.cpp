// The progress bar's text.

#include "brindlewick_frontend/progress.hpp"

#include <cstdio>

namespace brindlewick_frontend {
namespace {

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

std::string progress_line(std::size_t done, std::size_t failed, std::size_t total, double seconds) {
  std::string line = "[";
  const std::size_t filled = total == 0 ? PROGRESS_BAR_CELLS : done * PROGRESS_BAR_CELLS / total;
  line.append(filled, '#');
  line.append(PROGRESS_BAR_CELLS - filled, '.');
  line += "] ";
  const std::string total_text = std::to_string(total);
  std::string done_text = std::to_string(done);
  if (done_text.size() < total_text.size()) done_text.insert(0, total_text.size() - done_text.size(), ' ');
  line += done_text + "/" + total_text + " files, " + std::to_string(failed) + " failed, ";
  if (done == 0 || seconds <= 0) {
    line += "-- files/s, --:-- left";
    return line;
  }
  const double rate = static_cast<double>(done) / seconds;
  char rate_text[32];
  std::snprintf(rate_text, sizeof rate_text, "%.1f", rate);
  line += std::string(rate_text) + " files/s, " + seconds_text(static_cast<double>(total - done) / rate) + " left";
  return line;
}

}  // namespace brindlewick_frontend
