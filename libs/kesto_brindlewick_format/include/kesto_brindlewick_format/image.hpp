#pragma once
// The record of an image stored in a document, decoded from its JSON text.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "kesto_brindlewick_format/json.hpp"

namespace kesto_brindlewick_format {

/// An image stored in a document: inline as base64 text, or as a blob.
struct Image {
  /// Media type of the picture; required.
  std::string mime;
  /// The picture's bytes as base64 text; empty when absent.
  std::string data;
  /// [offset, length] of the picture's bytes in the blob region, when present.
  std::optional<std::array<std::uint64_t, 2>> blob;
  /// A flag the record carries; nothing here acts on it.
  bool proxy = false;

  friend bool operator==(const Image&, const Image&) = default;
};

/// Decodes one Image from JSON text in object or array form; only whitespace
/// may follow the value.
[[nodiscard]] std::expected<Image, json::Error> decode_image(std::string_view text);

}  // namespace kesto_brindlewick_format
