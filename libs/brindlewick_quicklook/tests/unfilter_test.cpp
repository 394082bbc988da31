// The vector row filters against the byte-by-byte reference, over random rows.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "../src/png_unfilter.hpp"

namespace {

namespace pd = brindlewick_quicklook::png_detail;

constexpr unsigned PIXEL_SIZES[] = {1, 2, 3, 4, 6, 8};
/// Bytes kept around each row, which no kernel may touch.
constexpr std::size_t GUARD = 16;
constexpr std::uint8_t GUARD_BYTE = 0xA5;

// Random bytes, half of the rows drawn from a few values so that Paeth's
// three distances often tie and Average's sums carry past a byte.
std::vector<std::uint8_t> random_bytes(std::mt19937& random, std::size_t size, bool few_values) {
  static constexpr std::uint8_t FEW[] = {0, 1, 2, 127, 128, 254, 255};
  std::vector<std::uint8_t> bytes(size);
  for (auto& b : bytes) {
    b = few_values ? FEW[random() % std::size(FEW)] : static_cast<std::uint8_t>(random());
  }
  return bytes;
}

// Lengths of one to a few hundred pixels; the odd ones leave a partial pixel,
// which the format never has but the kernels must still not mishandle.
std::vector<std::size_t> lengths_for(unsigned pixel_bytes) {
  std::vector<std::size_t> lengths;
  for (const std::size_t pixels : {1U, 2U, 3U, 5U, 8U, 15U, 16U, 17U, 31U, 64U, 257U})
    lengths.push_back(pixels * pixel_bytes);
  for (const std::size_t odd : {1U, 7U, 13U, 100U, 999U}) lengths.push_back(odd);
  return lengths;
}

TEST(Unfilter, EveryKernelMatchesTheReference) {
  std::mt19937 random(2026);
  for (const unsigned pixel_bytes : PIXEL_SIZES) {
    for (std::uint8_t type = 0; type < pd::FILTER_TYPES; ++type) {
      for (const std::size_t length : lengths_for(pixel_bytes)) {
        for (int round = 0; round < 8; ++round) {
          SCOPED_TRACE(testing::Message() << "bytes per pixel " << pixel_bytes << ", filter " << int{type}
                                          << ", length " << length << ", round " << round);
          const bool few = round % 2 == 1;
          const std::vector<std::uint8_t> filtered = random_bytes(random, length, few);
          // Rows sit between guard bytes: the first row of a pass has an all-zero row above it.
          const std::vector<std::uint8_t> prev =
              round == 0 ? std::vector<std::uint8_t>(length, 0) : random_bytes(random, length, few);
          std::vector<std::uint8_t> ours(length + 2 * GUARD, GUARD_BYTE);
          std::copy(filtered.begin(), filtered.end(), ours.begin() + GUARD);
          std::vector<std::uint8_t> expected = ours;

          pd::unfilter(type, ours.data() + GUARD, ours.data() + GUARD, prev.data(), length, pixel_bytes);
          pd::unfilter_reference(type, expected.data() + GUARD, prev.data(), length, pixel_bytes);
          ASSERT_EQ(ours, expected);
        }
      }
    }
  }
}

// Paeth's choice for every left, upper and upper-left value, on every
// instruction set: each row holds two pixels of eight channels, the first
// decoding to the left values (its own neighbours are zero, so it is predicted
// from above) and the second to the predictions, its filtered bytes being zero.
TEST(Unfilter, PaethChoosesAsTheReferenceForEveryNeighbourhood) {
  constexpr unsigned PIXEL = 8;
  constexpr std::size_t LENGTH = 2 * PIXEL;
  for (const pd::Isa isa : kesto_brindlewick_format::ISAS) {
    if (isa == pd::Isa::Scalar || !pd::isa_available(isa)) continue;
    SCOPED_TRACE(kesto_brindlewick_format::isa_name(isa));
    std::vector<std::uint8_t> ours(1 + LENGTH), expected(LENGTH), prev(LENGTH);
    ours[0] = 4;
    std::uint32_t triple = 0;
    while (triple < (1U << 24)) {
      for (unsigned lane = 0; lane < PIXEL; ++lane, ++triple) {
        const auto a = static_cast<std::uint8_t>(triple >> 16);
        const auto b = static_cast<std::uint8_t>(triple >> 8);
        const auto c = static_cast<std::uint8_t>(triple);
        prev[lane] = c;
        prev[PIXEL + lane] = b;
        ours[1 + lane] = static_cast<std::uint8_t>(a - c);
        ours[1 + PIXEL + lane] = 0;
      }
      expected.assign(ours.begin() + 1, ours.end());
      pd::unfilter_rows_on(isa, ours.data(), ours.size(), 1, prev.data(), LENGTH, PIXEL, ours.data() + 1, ours.size());
      pd::unfilter_reference(4, expected.data(), prev.data(), LENGTH, PIXEL);
      ASSERT_TRUE(std::equal(expected.begin(), expected.end(), ours.begin() + 1))
          << "from the neighbourhood " << triple - PIXEL;
    }
  }
}

// Rows unfiltered one after another, each predicted from the last result,
// as the decoder runs them: an error that feeds forward shows up here.
TEST(Unfilter, ChainsOfRowsMatchTheReference) {
  std::mt19937 random(7);
  for (const unsigned pixel_bytes : PIXEL_SIZES) {
    const std::size_t length = 61 * pixel_bytes;
    std::vector<std::uint8_t> ours_prev(length, 0), expected_prev(length, 0);
    for (int y = 0; y < 64; ++y) {
      SCOPED_TRACE(testing::Message() << "bytes per pixel " << pixel_bytes << ", row " << y);
      const auto type = static_cast<std::uint8_t>(random() % pd::FILTER_TYPES);
      std::vector<std::uint8_t> ours = random_bytes(random, length, y % 3 == 0);
      std::vector<std::uint8_t> expected = ours;
      pd::unfilter(type, ours.data(), ours.data(), ours_prev.data(), length, pixel_bytes);
      pd::unfilter_reference(type, expected.data(), expected_prev.data(), length, pixel_bytes);
      ASSERT_EQ(ours, expected);
      ours_prev = ours;
      expected_prev = expected;
    }
  }
}

// A band of rows as the decoder holds them, each after its filter byte,
// undone in one call on every instruction set: runs of Paeth rows (taken two
// or several at a time), then of Average rows, of many lengths between other
// filters, against the reference row by row.
TEST(Unfilter, BandsMatchTheReferenceRowByRow) {
  std::mt19937 random(11);
  for (const pd::Isa isa : kesto_brindlewick_format::ISAS) {
    if (!pd::isa_available(isa)) continue;
    for (const unsigned pixel_bytes : PIXEL_SIZES) {
      for (const std::size_t length : lengths_for(pixel_bytes)) {
        SCOPED_TRACE(testing::Message() << kesto_brindlewick_format::isa_name(isa) << ", bytes per pixel "
                                        << pixel_bytes << ", length " << length);
        constexpr std::size_t ROWS = 60;
        const std::size_t line = length + 1;
        std::vector<std::uint8_t> band = random_bytes(random, ROWS * line, false);
        for (std::size_t k = 0; k < ROWS; ++k) {
          // Mostly Paeth, then mostly Average, so that runs of one to several rows occur.
          const std::uint8_t mostly = k < ROWS / 2 ? 4 : 3;
          band[k * line] = random() % 5 != 0 ? mostly : static_cast<std::uint8_t>(random() % pd::FILTER_TYPES);
        }
        const std::vector<std::uint8_t> prev = random_bytes(random, length, false);
        std::vector<std::uint8_t> expected = band;
        for (std::size_t k = 0; k < ROWS; ++k) {
          const std::uint8_t* above = k == 0 ? prev.data() : expected.data() + (k - 1) * line + 1;
          pd::unfilter_reference(expected[k * line], expected.data() + k * line + 1, above, length, pixel_bytes);
        }
        // Into rows of their own, between guard bytes, and in place.
        const std::size_t stride = length + GUARD;
        std::vector<std::uint8_t> apart(GUARD + ROWS * stride, GUARD_BYTE);
        pd::unfilter_rows_on(isa, band.data(), line, ROWS, prev.data(), length, pixel_bytes, apart.data() + GUARD,
                             stride);
        for (std::size_t k = 0; k < ROWS; ++k) {
          SCOPED_TRACE(testing::Message() << "row " << k << " apart");
          const auto got = apart.begin() + static_cast<std::ptrdiff_t>(GUARD + k * stride);
          const auto want = expected.begin() + static_cast<std::ptrdiff_t>(k * line + 1);
          ASSERT_TRUE(std::equal(want, want + static_cast<std::ptrdiff_t>(length), got));
          ASSERT_TRUE(std::all_of(got - GUARD, got, [](std::uint8_t b) { return b == GUARD_BYTE; }));
        }
        ASSERT_TRUE(std::all_of(apart.end() - GUARD, apart.end(), [](std::uint8_t b) { return b == GUARD_BYTE; }));
        pd::unfilter_rows_on(isa, band.data(), line, ROWS, prev.data(), length, pixel_bytes, band.data() + 1, line);
        ASSERT_EQ(band, expected);
      }
    }
  }
}

// Short bands of one to nine Paeth or Average rows at every pixel size, which
// the widest kernel takes as many at a time as it can with its rows staggered
// by a pixel, over many random and tie-heavy rows: the start and end of the
// stagger, a run that ends before the kernel is full, and the steps left
// over after those taken four at a time, are where such a kernel goes wrong.
TEST(Unfilter, StaggeredRowsMatchTheReference) {
  for (const pd::Isa isa : kesto_brindlewick_format::ISAS) {
    if (!pd::isa_available(isa)) continue;
    for (const std::uint8_t type : {std::uint8_t{3}, std::uint8_t{4}}) {
      for (const unsigned pixel : {2U, 3U, 4U, 6U, 8U}) {
        for (std::size_t rows = 1; rows <= 9; ++rows) {
          for (const std::size_t pixels : {1U, 2U, 3U, 7U, 8U, 9U, 10U, 13U, 21U}) {
            SCOPED_TRACE(testing::Message() << kesto_brindlewick_format::isa_name(isa) << ", bytes per pixel " << pixel
                                            << ", rows " << rows << ", pixels " << pixels << ", filter " << int{type});
            const std::size_t length = pixels * pixel, line = length + 1;
            std::mt19937 random(3);
            // Paeth's ties need many rounds to meet; Average has none.
            const int rounds = type == 4 ? 2000 : 200;
            for (int round = 0; round < rounds; ++round) {
              std::vector<std::uint8_t> band = random_bytes(random, rows * line, round % 2 == 0);
              for (std::size_t k = 0; k < rows; ++k) band[k * line] = type;
              const std::vector<std::uint8_t> prev = random_bytes(random, length, round % 3 == 0);
              std::vector<std::uint8_t> expected = band;
              for (std::size_t k = 0; k < rows; ++k) {
                const std::uint8_t* above = k == 0 ? prev.data() : expected.data() + (k - 1) * line + 1;
                pd::unfilter_reference(type, expected.data() + k * line + 1, above, length, pixel);
              }
              pd::unfilter_rows_on(isa, band.data(), line, rows, prev.data(), length, pixel, band.data() + 1, line);
              ASSERT_EQ(band, expected) << "round " << round;
            }
          }
        }
      }
    }
  }
}

}  // namespace
