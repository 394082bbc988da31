#pragma once
// Writing thumbnails as PNG files, fast: the pixels go out exactly as given,
// through a low deflate level, because a thumbnail is written once and read a few times.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace bw_png_writer {

/// Largest width or height accepted, in pixels (inclusive); beyond any thumbnail.
inline constexpr std::uint32_t MAX_PNG_SIDE = 16'384;

/// Encodes straight-alpha 8-bit RGBA pixels (rows top to bottom, width x height
/// x 4 bytes) as an RGBA PNG tagged sRGB; fails with a text on a size mismatch
/// or an encoder failure.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> encode_rgba8(std::span<const std::uint8_t> pixels,
                                                                                std::uint32_t width,
                                                                                std::uint32_t height);

}  // namespace bw_png_writer
