// Row filters are undone with the pixel size fixed at compile time, so that the
// channels of one pixel are worked together and the loops unroll.

#include "png_unfilter.hpp"

#include <cstdlib>

namespace brindlewick_quicklook::png_detail {
namespace {

template <unsigned B>
void sub(std::uint8_t* row, std::size_t length) noexcept {
  for (std::size_t i = B; i < length; ++i) row[i] = static_cast<std::uint8_t>(row[i] + row[i - B]);
}

void up(std::uint8_t* row, const std::uint8_t* prev, std::size_t length) noexcept {
  for (std::size_t i = 0; i < length; ++i) row[i] = static_cast<std::uint8_t>(row[i] + prev[i]);
}

template <unsigned B>
void average(std::uint8_t* row, const std::uint8_t* prev, std::size_t length) noexcept {
  const std::size_t head = length < B ? length : B;
  for (std::size_t i = 0; i < head; ++i) row[i] = static_cast<std::uint8_t>(row[i] + (prev[i] >> 1));
  for (std::size_t i = B; i < length; ++i) {
    row[i] = static_cast<std::uint8_t>(row[i] + ((unsigned{row[i - B]} + prev[i]) >> 1));
  }
}

inline unsigned paeth_predictor(int a, int b, int c) noexcept {
  const int pa = std::abs(b - c);
  const int pb = std::abs(a - c);
  const int pc = std::abs(a + b - 2 * c);
  const int chosen = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
  return static_cast<unsigned>(chosen);
}

template <unsigned B>
void paeth(std::uint8_t* row, const std::uint8_t* prev, std::size_t length) noexcept {
  const std::size_t head = length < B ? length : B;
  for (std::size_t i = 0; i < head; ++i) row[i] = static_cast<std::uint8_t>(row[i] + prev[i]);
  if (length <= B) return;
  // Whole pixels, with the left and upper-left neighbours carried in locals.
  int left[B], upper_left[B];
  for (unsigned c = 0; c < B; ++c) left[c] = row[c], upper_left[c] = prev[c];
  std::size_t i = B;
  for (; i + B <= length; i += B) {
    for (unsigned c = 0; c < B; ++c) {
      const int above = prev[i + c];
      const unsigned value = (row[i + c] + paeth_predictor(left[c], above, upper_left[c])) & 0xFFu;
      row[i + c] = static_cast<std::uint8_t>(value);
      left[c] = static_cast<int>(value);
      upper_left[c] = above;
    }
  }
  for (; i < length; ++i) {
    row[i] = static_cast<std::uint8_t>(row[i] + paeth_predictor(row[i - B], prev[i], prev[i - B]));
  }
}

template <unsigned B>
void unfilter_as(std::uint8_t type, std::uint8_t* row, const std::uint8_t* prev, std::size_t length) noexcept {
  switch (type) {
    case 1: sub<B>(row, length); break;
    case 2: up(row, prev, length); break;
    case 3: average<B>(row, prev, length); break;
    case 4: paeth<B>(row, prev, length); break;
    default: break;
  }
}

}  // namespace

void unfilter(std::uint8_t type, std::uint8_t* row, const std::uint8_t* prev, std::size_t length,
              unsigned pixel_bytes) noexcept {
  switch (pixel_bytes) {
    case 1: unfilter_as<1>(type, row, prev, length); break;
    case 2: unfilter_as<2>(type, row, prev, length); break;
    case 3: unfilter_as<3>(type, row, prev, length); break;
    case 4: unfilter_as<4>(type, row, prev, length); break;
    case 6: unfilter_as<6>(type, row, prev, length); break;
    default: unfilter_as<8>(type, row, prev, length); break;
  }
}

}  // namespace brindlewick_quicklook::png_detail
