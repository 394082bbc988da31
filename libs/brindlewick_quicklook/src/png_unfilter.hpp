#pragma once
// Inside the PNG decoder: reversing the per-row prediction filters.

#include <cstddef>
#include <cstdint>

#include "kesto_brindlewick_format/cpu_features.hpp"
#include "kesto_brindlewick_format/isa.hpp"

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
/// `out_stride` is `line`. Faster than row by row: consecutive Paeth rows, and
/// where the kernels take them consecutive Average rows, are undone together.
void unfilter_rows(const std::uint8_t* band, std::size_t line, std::size_t rows, const std::uint8_t* prev,
                   std::size_t length, unsigned pixel_bytes, std::uint8_t* out, std::size_t out_stride) noexcept;

/// The kernels of unfilter_rows (isa.hpp): Scalar, the reference row by row;
/// Sse2, the compiler's generic vectors (SSE2 on x86-64, NEON on arm64); Avx2
/// and Avx512, those with runs of Paeth or Average rows several at a time in
/// 256-bit or 512-bit registers.
using kesto_brindlewick_format::Isa;
/// Whether a processor with `cpu` has every extension the kernels of `isa` are compiled for.
[[nodiscard]] bool isa_runs_on(Isa isa, const kesto_brindlewick_format::CpuFeatures& cpu) noexcept;
[[nodiscard]] bool isa_available(Isa isa) noexcept;
[[nodiscard]] Isa chosen_isa() noexcept;
/// unfilter_rows on `isa` (on chosen_isa() if `isa` is not available).
void unfilter_rows_on(Isa isa, const std::uint8_t* band, std::size_t line, std::size_t rows, const std::uint8_t* prev,
                      std::size_t length, unsigned pixel_bytes, std::uint8_t* out, std::size_t out_stride) noexcept;

/// Most rows (up to 4) that one call of unfilter_wide_avx2 undoes at this
/// pixel size (0: it has no kernel for it).
[[nodiscard]] unsigned wide_rows_avx2(unsigned pixel_bytes) noexcept;
/// Undoes filter `type`, Average (3) or Paeth (4), on `rows` rows (1 to
/// wide_rows_avx2(pixel_bytes)) of `length` bytes, a whole number of pixels:
/// row g from `in[g]` into `out[g]`, each predicted from the row before it
/// (`prev` for the first). Only where AVX2 runs.
void unfilter_wide_avx2(std::uint8_t type, unsigned pixel_bytes, unsigned rows, const std::uint8_t* const* in,
                        std::uint8_t* const* out, const std::uint8_t* prev, std::size_t length) noexcept;
/// The rows that unfilter_wide_avx512 takes at once.
inline constexpr unsigned WIDE_ROWS_AVX512 = 8;
/// WIDE_ROWS_AVX512 at pixel sizes that unfilter_wide_avx512 has a kernel for, otherwise 0.
[[nodiscard]] unsigned wide_rows_avx512(unsigned pixel_bytes) noexcept;
/// unfilter_wide_avx2 on WIDE_ROWS_AVX512 rows at once. Only where AVX-512 runs.
void unfilter_wide_avx512(std::uint8_t type, unsigned pixel_bytes, const std::uint8_t* const* in,
                          std::uint8_t* const* out, const std::uint8_t* prev, std::size_t length) noexcept;
/// The same, byte by byte as the filters are defined, on any pixel size: the
/// reference the vector kernels of `unfilter` are held to.
void unfilter_reference(std::uint8_t type, std::uint8_t* row, const std::uint8_t* prev, std::size_t length,
                        unsigned pixel_bytes) noexcept;

}  // namespace brindlewick_quicklook::png_detail
