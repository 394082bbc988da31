#pragma once
// Deterministic pictures for benchmarks, so that every run measures the same bytes.

#include <cstdint>
#include <span>
#include <vector>

namespace bw_bench {

/// Straight-alpha 8-bit RGBA pixels, rows top to bottom without gaps.
struct Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

/// A picture like a document preview: flat fills, gradients, anti-aliased
/// shapes (some translucent) and a band of noise; the same for the same size.
[[nodiscard]] Picture test_picture(std::uint32_t width = 2048, std::uint32_t height = 2048);

/// test_picture with a film grain over every colour channel and a photo-like
/// area of stronger noise: far harder to inflate and unfilter. encode_png's
/// choice of filters makes nearly all its rows Average rows; with
/// PAETH_FILTER, all of them are Paeth rows, as in rendered drawings with
/// textures.
[[nodiscard]] Picture grain_picture(std::uint32_t width = 2048, std::uint32_t height = 2048);

/// Filters of encode_png: chosen per row, or one for every row.
inline constexpr int CHOSEN_FILTERS = -1;
inline constexpr int PAETH_FILTER = 4;

/// The picture as an RGBA8 PNG, each row's filter `filter` or, by default,
/// chosen per row by least sum of absolute differences, and the image data
/// deflated at `level`.
[[nodiscard]] std::vector<std::uint8_t> encode_png(const Picture& picture, int level = 6, int filter = CHOSEN_FILTERS);

/// encode_png(test_picture(width, height), 6): the benchmarks' PNG preview.
[[nodiscard]] std::vector<std::uint8_t> test_png(std::uint32_t width = 2048, std::uint32_t height = 2048);

/// The benchmarks' `--picture FILE.png` option, given after the benchmark
/// library has taken its own arguments: with it, the file's bytes go into `png`
/// and the option leaves the arguments. False, after a message that names
/// `program`, when the file cannot be read or is empty.
[[nodiscard]] bool take_picture_option(int& argc, char** argv, const char* program, std::vector<std::uint8_t>& png);

}  // namespace bw_bench
