// Paeth and Average on AVX2: runs of rows staggered in 256-bit registers
// (png_staggered_rows.hpp): four rows of pixels up to four bytes in one, four
// of six or eight bytes in two.

#include "png_unfilter.hpp"

#if defined(__x86_64__)

// The library's headers before the region, so that nothing of theirs is built
// for this set alone.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <utility>

#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)

// Inside the region, so that the kernels are built for AVX2 here.
#include "png_staggered_rows.hpp"

namespace brindlewick_quicklook::png_detail {
namespace {

// Eight rows of the narrower pixels in two registers measured slower than
// four in one: twice the loads and stores per step for the same chain.
constexpr unsigned MAX_ROWS = 4;

template <unsigned B, class Filter>
void wide_kernel(unsigned rows, const std::uint8_t* const* in, std::uint8_t* const* out, const std::uint8_t* prev,
                 std::size_t length) noexcept {
  const std::size_t pixels = length / B;
  [&]<unsigned... R>(std::integer_sequence<unsigned, R...>) {
    ((rows == R + 1 ? staggered::staggered_rows<16, B, R + 1, Filter>(in, out, prev, pixels) : void()), ...);
  }(std::make_integer_sequence<unsigned, MAX_ROWS>{});
}

template <class Filter>
void wide_kernel(unsigned pixel_bytes, unsigned rows, const std::uint8_t* const* in, std::uint8_t* const* out,
                 const std::uint8_t* prev, std::size_t length) noexcept {
  switch (pixel_bytes) {
    case 2: wide_kernel<2, Filter>(rows, in, out, prev, length); break;
    case 3: wide_kernel<3, Filter>(rows, in, out, prev, length); break;
    case 4: wide_kernel<4, Filter>(rows, in, out, prev, length); break;
    case 6: wide_kernel<6, Filter>(rows, in, out, prev, length); break;
    case 8: wide_kernel<8, Filter>(rows, in, out, prev, length); break;
    default: break;
  }
}

}  // namespace

unsigned wide_rows_avx2(unsigned pixel_bytes) noexcept {
  switch (pixel_bytes) {
    case 2:
    case 3:
    case 4:
    case 6:
    case 8: return MAX_ROWS;
    default: return 0;
  }
}

void unfilter_wide_avx2(std::uint8_t type, unsigned pixel_bytes, unsigned rows, const std::uint8_t* const* in,
                        std::uint8_t* const* out, const std::uint8_t* prev, std::size_t length) noexcept {
  if (type == 4) {
    wide_kernel<staggered::PaethFilter>(pixel_bytes, rows, in, out, prev, length);
  } else {
    wide_kernel<staggered::AverageFilter>(pixel_bytes, rows, in, out, prev, length);
  }
}

}  // namespace brindlewick_quicklook::png_detail

#pragma clang attribute pop

#endif
