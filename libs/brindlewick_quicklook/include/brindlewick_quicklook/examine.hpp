#pragma once
// Examining a document on disk: its preview as the service would show it,
// and how the document and the PNG are made, for people looking into files.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "brindlewick_format/examine.hpp"
#include "brindlewick_quicklook/error.hpp"

namespace brindlewick_quicklook {

/// The document reader's facts of the document at `path`, read through the
/// same read budget, limits and failures as finder_png.
[[nodiscard]] std::expected<brindlewick_format::DocumentFacts, QuickLookError> document_facts(std::string_view path);

/// What a person examining a document wants to know of it.
struct Examination {
  brindlewick_format::Compression compression = brindlewick_format::Compression::Plain;
  /// The envelope's format identifier and version.
  std::string format;
  std::uint32_t version = 0;
  brindlewick_format::Storage storage = brindlewick_format::Storage::Blob;
  /// The stored PNG's size in bytes.
  std::uint64_t preview_bytes = 0;
  /// The preview's size in pixels.
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  /// The PNG header's colour type (0, 2, 3, 4 or 6), bit depth and interlacing.
  std::uint8_t colour_type = 0;
  std::uint8_t bit_depth = 0;
  bool interlaced = false;
};

/// Examines the document at `path`: it succeeds and fails exactly where
/// finder_preview does, the preview being decoded once to check it.
[[nodiscard]] std::expected<Examination, QuickLookError> examine_document(std::string_view path);

/// The PNG name of a colour type: "greyscale", "truecolour", "indexed-colour",
/// "greyscale-alpha" or "truecolour-alpha"; "unknown" for any other value.
[[nodiscard]] std::string_view colour_type_name(std::uint8_t colour_type) noexcept;

}  // namespace brindlewick_quicklook
