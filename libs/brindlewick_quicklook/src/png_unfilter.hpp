#pragma once
// Inside the PNG decoder: reversing the per-row prediction filters.

#include <cstddef>
#include <cstdint>

namespace brindlewick_quicklook::png_detail {

/// Filter types a row may name; any other value makes the image corrupt.
inline constexpr std::uint8_t FILTER_TYPES = 5;

/// Reverses filter `type` (below FILTER_TYPES) on the row at `in`, writing the
/// result at `out` (the same place, or a row that does not overlap it), given
/// the previous unfiltered row of the same length (all zeros for a pass's first
/// row) and the bytes per complete pixel (1 to 8, at least 1 for packed pixels).
void unfilter(std::uint8_t type, const std::uint8_t* in, std::uint8_t* out, const std::uint8_t* prev,
              std::size_t length, unsigned pixel_bytes) noexcept;

/// Reverses the filters of `rows` consecutive rows of `length` bytes, each
/// preceded by its filter byte (below FILTER_TYPES), `line` bytes apart from
/// `band` on, into rows `out_stride` bytes apart from `out` on; `prev` is the
/// unfiltered row above the first one. In place when `out` is `band + 1` and
/// `out_stride` is `line`. Faster than row by row: two Paeth rows in a row are
/// undone together.
void unfilter_rows(const std::uint8_t* band, std::size_t line, std::size_t rows, const std::uint8_t* prev,
                   std::size_t length, unsigned pixel_bytes, std::uint8_t* out, std::size_t out_stride) noexcept;

/// The same, byte by byte as the filters are defined, on any pixel size: the
/// reference the vector kernels of `unfilter` are held to.
void unfilter_reference(std::uint8_t type, std::uint8_t* row, const std::uint8_t* prev, std::size_t length,
                        unsigned pixel_bytes) noexcept;

}  // namespace brindlewick_quicklook::png_detail
