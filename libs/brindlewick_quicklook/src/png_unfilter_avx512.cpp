// Paeth and Average on AVX-512: eight rows of pixels up to four bytes
// staggered in one 512-bit register (png_staggered_rows.hpp), twice the rows
// of the AVX2 kernels for the same chain of steps. Only whole runs of eight:
// fewer rows, and pixels of six or eight bytes, measured faster on the AVX2
// kernels, which also spare these the mask registers that narrower vectors
// would take here.

#include "png_unfilter.hpp"

#if defined(__x86_64__)

// The library's headers before the region, so that nothing of theirs is built
// for this set alone.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <utility>

#pragma clang attribute push(__attribute__((target("avx512f,avx512bw,avx2"))), apply_to = function)

// Inside the region, so that the kernels are built for AVX-512 here.
#include "png_staggered_rows.hpp"

namespace brindlewick_quicklook::png_detail {
namespace {

template <class Filter>
void wide_kernel(unsigned pixel_bytes, const std::uint8_t* const* in, std::uint8_t* const* out,
                 const std::uint8_t* prev, std::size_t length) noexcept {
  constexpr unsigned R = WIDE_ROWS_AVX512;
  switch (pixel_bytes) {
    case 2: staggered::staggered_rows<32, 2, R, Filter>(in, out, prev, length / 2); break;
    case 3: staggered::staggered_rows<32, 3, R, Filter>(in, out, prev, length / 3); break;
    case 4: staggered::staggered_rows<32, 4, R, Filter>(in, out, prev, length / 4); break;
    default: break;
  }
}

}  // namespace

unsigned wide_rows_avx512(unsigned pixel_bytes) noexcept {
  return pixel_bytes >= 2 && pixel_bytes <= 4 ? WIDE_ROWS_AVX512 : 0;
}

void unfilter_wide_avx512(std::uint8_t type, unsigned pixel_bytes, const std::uint8_t* const* in,
                          std::uint8_t* const* out, const std::uint8_t* prev, std::size_t length) noexcept {
  if (type == 4) {
    wide_kernel<staggered::PaethFilter>(pixel_bytes, in, out, prev, length);
  } else {
    wide_kernel<staggered::AverageFilter>(pixel_bytes, in, out, prev, length);
  }
}

}  // namespace brindlewick_quicklook::png_detail

#pragma clang attribute pop

#endif
