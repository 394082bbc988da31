#pragma once
// Examining a document: the preview's bytes as the reader finds them, and how
// the document stores them, for people and tools that look into documents.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "brindlewick_format/format_error.hpp"
#include "brindlewick_format/reader.hpp"
#include "brindlewick_format/stream.hpp"

namespace brindlewick_format {

/// Whether the whole file is gzip-compressed.
enum class Compression : std::uint8_t { Plain, Gzip };
/// Where the preview's bytes are: in the blob region, or inline as base64 text.
enum class Storage : std::uint8_t { Blob, InlineBase64 };

/// What reading a document's preview found on the way.
struct DocumentFacts {
  Compression compression = Compression::Plain;
  /// The envelope's format identifier and version, as accepted.
  std::string format;
  std::uint32_t version = 0;
  Storage storage = Storage::Blob;
  /// The preview's bytes exactly as stored.
  Bytes preview;
};

/// Reads a document exactly as preview_from_reader does (the same limits,
/// checks and failures) and tells how it stores its preview; std::nullopt when
/// the document has no preview member.
[[nodiscard]] std::expected<std::optional<DocumentFacts>, FormatError> examine_from_reader(BufferedReader reader,
                                                                                           std::uint64_t json_limit,
                                                                                           std::uint64_t data_limit);

}  // namespace brindlewick_format
