#pragma once
// Writing thumbnails as PNG files, fast: the pixels go out exactly as given,
// through a low deflate level, because a thumbnail is written once and read a few times.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brindlewick_frontend {

/// Largest width or height accepted, in pixels (inclusive); beyond any thumbnail.
inline constexpr std::uint32_t MAX_PNG_SIDE = 16'384;

/// Encodes straight-alpha 8-bit RGBA pixels (rows top to bottom, width x height
/// x 4 bytes) as an RGBA PNG tagged sRGB; fails with a text on a size mismatch
/// or an encoder failure.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> encode_rgba8(std::span<const std::uint8_t> pixels,
                                                                                 std::uint32_t width,
                                                                                 std::uint32_t height);

/// Inserts tEXt chunks (keyword, text) before the IEND chunk of a PNG file;
/// fails when the file does not end with IEND or a keyword is not 1 to 79 bytes.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> with_text_chunks(
    std::span<const std::uint8_t> png, std::span<const std::pair<std::string_view, std::string>> texts);

}  // namespace brindlewick_frontend
