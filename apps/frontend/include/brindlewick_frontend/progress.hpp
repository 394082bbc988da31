#pragma once
// The progress bar the front ends draw on a terminal.

#include <cstddef>
#include <string>
#include <string_view>

namespace brindlewick_frontend {

/// Cells of the bar between its brackets.
inline constexpr std::size_t PROGRESS_BAR_CELLS = 20;

/// Clears the terminal line the cursor is on.
inline constexpr std::string_view CLEAR_LINE = "\r\x1b[K";

/// The progress bar's text (no carriage return or clearing), e.g.
/// "[#####...............]  250/1000 files, 3 failed, 81.2 files/s, 0:09 left".
[[nodiscard]] std::string progress_line(std::size_t done, std::size_t failed, std::size_t total, double seconds);

}  // namespace brindlewick_frontend
