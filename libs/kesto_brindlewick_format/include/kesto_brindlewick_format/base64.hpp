#pragma once
// Strict base64 (RFC 4648 section 4) that ignores whitespace.

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

namespace kesto_brindlewick_format::base64 {

/// A failure to decode; it carries no detail by design.
struct DecodeError {
  friend bool operator==(DecodeError, DecodeError) = default;
};

/// Decodes `text`: standard alphabet, "=" padding only at the end, the five
/// whitespace bytes (tab, LF, FF, CR, space) ignored wherever they stand.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, DecodeError> decode(std::span<const std::uint8_t> text);
[[nodiscard]] std::expected<std::vector<std::uint8_t>, DecodeError> decode(std::string_view text);

namespace detail {

/// The decoder's code paths; `decode` takes the fastest one the processor runs.
enum class Path : std::uint8_t { Scalar, Avx2, Avx512 };

/// Whether this processor (and its operating system) can run `path`.
[[nodiscard]] bool supported(Path path) noexcept;

/// Decodes `text` on `path` (on the scalar path if `path` is not supported); lets tests and benchmarks compare them.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, DecodeError> decode_on(Path path,
                                                                              std::span<const std::uint8_t> text);

}  // namespace detail

}  // namespace kesto_brindlewick_format::base64
