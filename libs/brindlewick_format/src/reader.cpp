#include "brindlewick_format/reader.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "brindlewick_format/inflate.hpp"
#include "brindlewick_format/examine.hpp"
#include "brindlewick_format/preview_member.hpp"
#include "kesto_brindlewick_format/base64.hpp"
#include "kesto_brindlewick_format/checked.hpp"
#include "kesto_brindlewick_format/try.hpp"

namespace brindlewick_format {

namespace {

constexpr std::array<std::uint8_t, 2> GZIP_MAGIC{0x1F, 0x8B};
constexpr std::array<std::uint8_t, 8> BLOB_MARKER{'B', 'W', 'B', 'L', 'O', 'B', 'S', 0x00};
constexpr std::uint8_t TERMINATOR = 0x00;
constexpr std::uint8_t LINE_FEED = 0x0A;
// The 0x0A 0x00 pair after the JSON text, read through the same capped view.
constexpr std::uint64_t TERMINATOR_SIZE = 2;
// Buffer on the decompressed side of a gzip document.
constexpr std::size_t INFLATED_BUFFER_SIZE = 8192;

using kesto_brindlewick_format::saturating_add;

FormatError invalid_blob_marker() { return FormatError::not_native("invalid blob marker"); }
FormatError invalid_preview() { return FormatError::invalid_image("preview"); }

using Found = std::expected<std::optional<DocumentFacts>, FormatError>;

// The preview's bytes of what was found, the facts dropped.
std::expected<std::optional<Bytes>, FormatError> preview_of(Found found) {
  std::optional<DocumentFacts> facts = BW_TRY(std::move(found));
  if (!facts) return std::nullopt;
  return std::move(facts->preview);
}

// The reading itself, below the entry points: what they find, facts included.
Found scan_document(BufferedSource& stream, std::uint64_t json_limit, std::uint64_t data_limit,
                    Compression compression);
Found read_document(BufferedReader reader, std::uint64_t json_limit, std::uint64_t data_limit);

}  // namespace

FormatError preview_read_error(const IoError& failure) {
  return FormatError::not_native("incomplete preview data: " + failure.text);
}

std::expected<std::optional<Bytes>, FormatError> scan_preview(BufferedSource& stream, std::uint64_t json_limit,
                                                              std::uint64_t data_limit) {
  return preview_of(scan_document(stream, json_limit, data_limit, Compression::Plain));
}

std::expected<std::optional<Bytes>, FormatError> preview_from_reader(BufferedReader reader, std::uint64_t json_limit,
                                                                     std::uint64_t data_limit) {
  return preview_of(read_document(std::move(reader), json_limit, data_limit));
}

std::expected<std::optional<DocumentFacts>, FormatError> examine_from_reader(BufferedReader reader,
                                                                             std::uint64_t json_limit,
                                                                             std::uint64_t data_limit) {
  return read_document(std::move(reader), json_limit, data_limit);
}

namespace {

Found scan_document(BufferedSource& stream, std::uint64_t json_limit, std::uint64_t data_limit,
                    Compression compression) {
  const std::uint64_t json_cap = std::min(json_limit, JSON_CAP_MAX);      // inclusive
  const std::uint64_t blob_end_cap = std::min(data_limit, BLOB_END_CAP_MAX);  // inclusive

  // The JSON text with its terminator, never more than the cap plus the two
  // terminator bytes: a longer text is caught without reading past the cap.
  ByteBuffer json;
  {
    LimitedReader view(stream, json_cap + TERMINATOR_SIZE);
    if (auto got = read_until(view, TERMINATOR, json); !got) return std::unexpected(preview_read_error(got.error()));
  }

  bool has_blob_region = false;
  if (!json.empty() && json.data()[json.size() - 1] == TERMINATOR) {
    if (json.size() == 1 || json.data()[json.size() - 2] != LINE_FEED) return std::unexpected(invalid_blob_marker());
    json.truncate(json.size() - TERMINATOR_SIZE);
    std::array<std::uint8_t, BLOB_MARKER.size()> marker{};
    if (auto got = read_exact(stream, marker); !got) return std::unexpected(preview_read_error(got.error()));
    if (marker != BLOB_MARKER) return std::unexpected(invalid_blob_marker());
    has_blob_region = true;
  } else if (json.size() > json_cap) {
    return std::unexpected(FormatError::unpacked_too_large());
  }

  CheckedEnvelope envelope = BW_TRY(checked_envelope(json.bytes()));
  if (!envelope.preview) return std::nullopt;
  // The text is not needed any more; the preview bytes may be large.
  json.release();
  const Image& image = *envelope.preview;
  DocumentFacts facts{compression, std::move(envelope.format), envelope.version, Storage::Blob, {}};

  if (image.blob) {
    const auto [offset, length] = *image.blob;
    if (length > BLOB_LENGTH_CAP) return std::unexpected(FormatError::unpacked_too_large());
    if (saturating_add(offset, length) > blob_end_cap) return std::unexpected(FormatError::unpacked_too_large());
    if (!has_blob_region) return std::unexpected(invalid_preview());

    LimitedReader skipped(stream, offset);
    auto copied = copy_to_sink(skipped);
    if (!copied) return std::unexpected(preview_read_error(copied.error()));
    if (*copied < offset) return std::unexpected(invalid_preview());

    LimitedReader body(stream, length);
    if (auto got = read_to_end(body, facts.preview); !got) return std::unexpected(preview_read_error(got.error()));
    if (facts.preview.size() < length) return std::unexpected(invalid_preview());
    return facts;
  }

  auto decoded = kesto_brindlewick_format::base64::decode(image.data);
  if (!decoded) return std::unexpected(invalid_preview());
  facts.storage = Storage::InlineBase64;
  facts.preview = std::move(*decoded);
  return facts;
}

Found read_document(BufferedReader reader, std::uint64_t json_limit, std::uint64_t data_limit) {
  // Owned here so that its buffer goes on every return, whatever the caller's
  // parameter lifetime.
  BufferedReader file(std::move(reader));

  std::array<std::uint8_t, GZIP_MAGIC.size()> head{};
  if (auto got = read_exact(file, head); !got) return std::unexpected(preview_read_error(got.error()));
  // The sniffed bytes go back in front of the rest, so none is lost.
  SpanSource sniffed(head);
  ChainSource whole(sniffed, file);

  if (head != GZIP_MAGIC) return scan_document(whole, json_limit, data_limit, Compression::Plain);

  GzipDecoder decoder(whole);
  BufferedReader inflated(decoder, INFLATED_BUFFER_SIZE);
  return scan_document(inflated, json_limit, data_limit, Compression::Gzip);
}

}  // namespace

}  // namespace brindlewick_format
