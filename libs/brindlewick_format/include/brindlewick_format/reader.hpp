#pragma once
// The document file reader: the embedded preview's bytes, plain or gzip.

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "brindlewick_format/format_error.hpp"
#include "brindlewick_format/stream.hpp"

namespace brindlewick_format {

/// Owned bytes.
using Bytes = std::vector<std::uint8_t>;

/// Fixed cap on the JSON text and on one preview blob: 1 GiB, inclusive.
inline constexpr std::uint64_t JSON_CAP_MAX = std::uint64_t{1} << 30;
inline constexpr std::uint64_t BLOB_LENGTH_CAP = std::uint64_t{1} << 30;
/// Fixed cap on where a preview blob may end in the blob region: 4 GiB, inclusive.
inline constexpr std::uint64_t BLOB_END_CAP_MAX = std::uint64_t{1} << 32;

/// The document's preview bytes exactly as stored, std::nullopt when the
/// document has no preview member, or a FormatError. Takes over `reader` and
/// releases it before returning; the source under it stays borrowed.
[[nodiscard]] std::expected<std::optional<Bytes>, FormatError> preview_from_reader(BufferedReader reader,
                                                                                   std::uint64_t json_limit,
                                                                                   std::uint64_t data_limit);

/// What preview_from_reader does after the gzip check, on a plain byte stream
/// (the file's own bytes or the decompressed ones).
[[nodiscard]] std::expected<std::optional<Bytes>, FormatError> scan_preview(BufferedSource& stream,
                                                                            std::uint64_t json_limit,
                                                                            std::uint64_t data_limit);

/// NotNative "incomplete preview data: {}" with the failure's text.
[[nodiscard]] FormatError preview_read_error(const IoError& failure);

}  // namespace brindlewick_format
