#pragma once
// Writing thumbnails as PNG files, fast: the pixels go out exactly as given,
// through a low deflate level, because a thumbnail is written once and read a few times.

#include <cstdint>
#include <expected>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brindlewick_frontend {

/// Largest width or height accepted, in pixels (inclusive); beyond any thumbnail.
inline constexpr std::uint32_t MAX_PNG_SIDE = 16'384;

/// An allocator whose elements start out unwritten when a vector grows, so
/// that room made for an encoder to write into costs no zeroing and touches
/// no page before the encoder writes there.
template <class T>
struct UnwrittenAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UnwrittenAllocator<U>;
  };
  UnwrittenAllocator() = default;
  template <class U>
  UnwrittenAllocator(const UnwrittenAllocator<U>& /*other*/) noexcept {}  // NOLINT(google-explicit-constructor)
  template <class U>
  void construct(U* at) noexcept {
    ::new (static_cast<void*>(at)) U;
  }
  template <class U, class... Args>
  void construct(U* at, Args&&... args) {
    ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
  }
};

/// The bytes of an encoded file.
using EncodedBytes = std::vector<std::uint8_t, UnwrittenAllocator<std::uint8_t>>;

/// Encodes straight-alpha 8-bit RGBA pixels (rows top to bottom, width x height
/// x 4 bytes) as an RGBA PNG tagged sRGB; fails with a text on a size mismatch
/// or an encoder failure.
[[nodiscard]] std::expected<EncodedBytes, std::string> encode_rgba8(std::span<const std::uint8_t> pixels,
                                                                    std::uint32_t width, std::uint32_t height);

/// Inserts tEXt chunks (keyword, text) before the IEND chunk of a PNG file,
/// in the file's own bytes rather than a copy of them; fails when the file
/// does not end with IEND or a keyword is not 1 to 79 bytes.
[[nodiscard]] std::expected<EncodedBytes, std::string> with_text_chunks(
    EncodedBytes png, std::span<const std::pair<std::string_view, std::string>> texts);

}  // namespace brindlewick_frontend
