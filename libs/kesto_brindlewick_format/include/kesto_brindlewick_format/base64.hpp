#pragma once
// Strict base64 (RFC 4648 section 4) that ignores whitespace.

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "kesto_brindlewick_format/cpu_features.hpp"
#include "kesto_brindlewick_format/isa.hpp"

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

/// The decoder's kernels are built for Scalar, Avx2 and Avx512 (isa.hpp).
using kesto_brindlewick_format::Isa;

/// Whether a processor with `cpu` runs the kernels of `isa`: it has every
/// extension they are compiled for.
[[nodiscard]] bool isa_runs_on(Isa isa, const CpuFeatures& cpu) noexcept;

/// Whether this processor (and its operating system) can run the kernels of `isa`.
[[nodiscard]] bool isa_available(Isa isa) noexcept;

/// The set `decode` uses, chosen once.
[[nodiscard]] Isa chosen_isa() noexcept;

/// Decodes `text` on `isa` (on chosen_isa() if `isa` is not available); lets tests and benchmarks compare them.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, DecodeError> decode_on(Isa isa,
                                                                              std::span<const std::uint8_t> text);

}  // namespace detail

}  // namespace kesto_brindlewick_format::base64
