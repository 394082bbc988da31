#pragma once
// The envelope check: finds the preview member of a document's JSON text.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "brindlewick_format/format_error.hpp"
#include "kesto_brindlewick_format/image.hpp"

namespace brindlewick_format {

using kesto_brindlewick_format::Image;

/// Checks the envelope of `json` (object or array form, identifier, version),
/// validating and skipping the document body, and decodes the preview member.
/// Gives the Image, std::nullopt when the document has no usable preview
/// member, or a FormatError.
[[nodiscard]] std::expected<std::optional<Image>, FormatError> checked_preview_member(
    std::span<const std::uint8_t> json);

/// What the envelope check found: the format identifier and version it
/// accepted, and the preview member (absent or not a well-formed Image: nullopt).
struct CheckedEnvelope {
  std::string format;
  std::uint32_t version = 0;
  std::optional<Image> preview;
};

/// The check of checked_preview_member, keeping the identifier and the
/// version too, for callers that show them.
[[nodiscard]] std::expected<CheckedEnvelope, FormatError> checked_envelope(std::span<const std::uint8_t> json);

}  // namespace brindlewick_format
