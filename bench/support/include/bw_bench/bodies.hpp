#pragma once
// Deterministic document bodies and envelopes for the JSON benchmarks: the
// same bytes on every run and every machine.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace bw_bench {

/// The three shapes of document body the benchmarks measure.
enum class BodyKind : std::uint8_t {
  /// Long arrays of coordinates and transforms.
  Numbers,
  /// Ids, names and text with escapes and non-ASCII UTF-8.
  Strings,
  /// Mixed content with one run nested a hundred thousand levels deep.
  Nested,
};

/// Size of each benchmark body: 16,000,000 bytes, so that the envelope around
/// it stays just under the reader's 16,777,216-byte JSON limit.
inline constexpr std::size_t BODY_SIZE = 16'000'000;

/// Levels of the deep run inside a Nested body.
inline constexpr std::size_t NESTED_DEPTH = 100'000;

/// The kind's name for benchmark labels: "numbers", "strings" or "nested".
[[nodiscard]] const char* body_name(BodyKind kind) noexcept;

/// One valid JSON object of exactly `size` bytes (at least 4096) of the given
/// kind, without whitespace outside strings.
[[nodiscard]] std::string document_body(BodyKind kind, std::size_t size = BODY_SIZE);

/// The full envelope JSON text around `body`: identifier "brindlewick",
/// version 5, the body as "document", then a small preview member naming a
/// blob of `preview_length` bytes at offset 0 of the blob region.
[[nodiscard]] std::string envelope_json(std::string_view body, std::uint64_t preview_length = 0);

}  // namespace bw_bench
