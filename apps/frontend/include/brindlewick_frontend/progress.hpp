#pragma once
// The progress bar the front ends draw on a terminal.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace brindlewick_frontend {

/// Cells of the bar between its brackets.
inline constexpr std::size_t PROGRESS_BAR_CELLS = 20;

/// Clears the terminal line the cursor is on.
inline constexpr std::string_view CLEAR_LINE = "\r\x1b[K";

/// Fewest cells a bar is drawn with; a narrower terminal gets the counts alone.
inline constexpr std::size_t PROGRESS_BAR_MIN_CELLS = 5;

/// A terminal width that puts no limit on a line.
inline constexpr std::size_t ANY_WIDTH = static_cast<std::size_t>(-1);

/// The progress bar's text (no carriage return or clearing), e.g.
/// "[#####...............]  250/1000 files, 3 failed, 81.2 files/s, 0:09 left",
/// kept shorter than `columns` so that it never wraps: the bar narrows, then
/// goes, then the time left, the rate and the failures go, in that order.
[[nodiscard]] std::string progress_line(std::size_t done, std::size_t failed, std::size_t total, double seconds,
                                        std::size_t columns = ANY_WIDTH);

/// The last line of a batch on a terminal, e.g.
/// "998 written, 2 skipped (exists), 3 failed, 1:02 elapsed", shorter than
/// `columns` ("998 written, 2 skipped, 3 failed, 1:02" when it must be).
[[nodiscard]] std::string summary_line(std::size_t written, std::size_t skipped, std::size_t failed, double seconds,
                                       std::size_t columns = ANY_WIDTH);

/// The width of the terminal `fd` is on, in columns; nullopt when it is no
/// terminal or does not say.
[[nodiscard]] std::optional<std::size_t> terminal_columns(int fd);

}  // namespace brindlewick_frontend
