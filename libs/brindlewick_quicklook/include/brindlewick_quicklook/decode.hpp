#pragma once
// Decoding the preview PNG under fixed limits, and fitting it into a box.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "brindlewick_quicklook/error.hpp"
#include "brindlewick_quicklook/lookup.hpp"

namespace brindlewick_quicklook {

/// Largest width or height decoded, and largest fitted side, in pixels (inclusive).
inline constexpr std::uint32_t MAX_SIDE = 2048;
/// Allocation limit of one decoding, and of the RGBA conversion (64 MiB, inclusive).
inline constexpr std::uint64_t MEMORY_LIMIT = 67'108'864;

/// Pixel layouts a decoded picture arrives in.
enum class PixelLayout : std::uint8_t { Grey8, GreyAlpha8, Rgb8, Rgba8, Grey16, GreyAlpha16, Rgb16, Rgba16 };

/// Channels per pixel of a layout.
[[nodiscard]] constexpr unsigned channels(PixelLayout layout) noexcept {
  switch (layout) {
    case PixelLayout::Grey8:
    case PixelLayout::Grey16: return 1;
    case PixelLayout::GreyAlpha8:
    case PixelLayout::GreyAlpha16: return 2;
    case PixelLayout::Rgb8:
    case PixelLayout::Rgb16: return 3;
    case PixelLayout::Rgba8:
    case PixelLayout::Rgba16: return 4;
  }
  return 0;
}
/// Bytes per sample of a layout: 1, or 2 for the 16-bit layouts.
[[nodiscard]] constexpr unsigned sample_bytes(PixelLayout layout) noexcept {
  return layout >= PixelLayout::Grey16 ? 2u : 1u;
}

/// A decoded preview picture, as the decoder delivers it.
struct DecodedImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelLayout layout = PixelLayout::Rgba8;
  /// Rows top to bottom without gaps, channels in the layout's order; 16-bit
  /// samples are host-order std::uint16_t values (two bytes each).
  std::vector<std::uint8_t> samples;
};

/// Decodes `bytes` as PNG with sides of at most `max_side` (tested on the
/// header) and at most MEMORY_LIMIT bytes allocated.
[[nodiscard]] std::expected<DecodedImage, QuickLookError> decode_png(std::span<const std::uint8_t> bytes,
                                                                     std::uint32_t max_side);

/// A thumbnail size in pixels.
struct FittedSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(FittedSize, FittedSize) = default;
};

/// The size at which a width x height picture fills a max_width x max_height
/// pixel box with its aspect ratio kept; nothing for an unusable box or picture.
[[nodiscard]] std::optional<FittedSize> fit(std::uint32_t width, std::uint32_t height, double max_width,
                                            double max_height) noexcept;

/// The preview-panel answer: the stored PNG bytes and the decoded size.
struct Preview {
  Bytes png;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

/// The embedded preview of the document at `path`, decoded once to check it.
[[nodiscard]] std::expected<Preview, QuickLookError> finder_preview(std::string_view path);

}  // namespace brindlewick_quicklook
