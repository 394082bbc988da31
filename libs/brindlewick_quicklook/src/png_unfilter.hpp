#pragma once
// Inside the PNG decoder: reversing the per-row prediction filters.

#include <cstddef>
#include <cstdint>

namespace brindlewick_quicklook::png_detail {

/// Filter types a row may name; any other value makes the image corrupt.
inline constexpr std::uint8_t FILTER_TYPES = 5;

/// Reverses filter `type` (below FILTER_TYPES) on `row` in place, given the
/// previous unfiltered row of the same length (all zeros for a pass's first
/// row) and the bytes per complete pixel (1 to 8, at least 1 for packed pixels).
void unfilter(std::uint8_t type, std::uint8_t* row, const std::uint8_t* prev, std::size_t length,
              unsigned pixel_bytes) noexcept;

/// Reverses the filters of `rows` consecutive rows of `length` bytes, each
/// preceded by its filter byte (below FILTER_TYPES), `line` bytes apart from
/// `band` on; `prev` is the unfiltered row above the first one. Faster than
/// row by row: two Paeth rows in a row are undone together.
void unfilter_rows(std::uint8_t* band, std::size_t line, std::size_t rows, const std::uint8_t* prev,
                   std::size_t length, unsigned pixel_bytes) noexcept;

/// The same, byte by byte as the filters are defined, on any pixel size: the
/// reference the vector kernels of `unfilter` are held to.
void unfilter_reference(std::uint8_t type, std::uint8_t* row, const std::uint8_t* prev, std::size_t length,
                        unsigned pixel_bytes) noexcept;

}  // namespace brindlewick_quicklook::png_detail
