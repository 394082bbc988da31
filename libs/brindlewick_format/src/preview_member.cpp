// The envelope check: one forward pass over the document's JSON text that
// reads the identifier and the version, validates and skips the body and
// every other member, and keeps the preview member as a span of the caller's
// bytes, decoded only after the envelope passed.

#include "brindlewick_format/preview_member.hpp"

#include <string_view>
#include <utility>

#include "kesto_brindlewick_format/json.hpp"
#include "kesto_brindlewick_format/try.hpp"

namespace brindlewick_format {
namespace {

namespace json = kesto_brindlewick_format::json;
using json::Error;
using json::Reader;

constexpr std::string_view EXPECTED_ENVELOPE = "a native document envelope";
constexpr std::string_view EXPECTED_ARRAY_HEAD = "struct ArrayHead with 5 elements";
// Elements of an array envelope: identifier, version and body are required;
// at most two more follow.
constexpr std::size_t ARRAY_HEAD_REQUIRED = 3;
constexpr std::size_t ARRAY_HEAD_MAX = 5;

struct Envelope {
  std::string format;
  std::uint32_t version = 0;
  std::optional<json::Span> preview;
};

std::expected<Envelope, Error> read_members(Reader& reader) {
  Envelope envelope;
  bool has_format = false;
  bool has_version = false;
  bool has_document = false;
  const auto member = [&](std::string_view key) -> std::expected<void, Error> {
    if (key == "format") {
      has_format = true;
      return reader.read_string(envelope.format);
    }
    if (key == "version") {
      envelope.version = BW_TRY(reader.read_u32());
      has_version = true;
      return {};
    }
    if (key == "preview") {
      // The last "preview" counts; each must be valid UTF-8 as it is read.
      const json::Span span = BW_TRY(reader.skip_value_span());
      envelope.preview = span;
      return reader.check_utf8(span);
    }
    has_document = has_document || key == "document";
    return reader.skip_value();
  };
  BW_TRY(reader.read_members({"format", "version", "document"}, member));
  for (const auto& [present, name] :
       {std::pair{has_format, "format"}, {has_version, "version"}, {has_document, "document"}}) {
    if (!present) return std::unexpected(Reader::unpositioned(std::string("missing field `") + name + "`"));
  }
  return envelope;
}

std::expected<Envelope, Error> read_elements(Reader& reader) {
  Envelope envelope;
  bool first = true;
  for (std::size_t i = 0; i < ARRAY_HEAD_MAX; ++i) {
    if (!BW_TRY(reader.next_element(first))) {
      if (i >= ARRAY_HEAD_REQUIRED) break;
      return std::unexpected(Reader::unpositioned("invalid length " + std::to_string(i) + ", expected " +
                                                  std::string(EXPECTED_ARRAY_HEAD)));
    }
    std::expected<void, Error> read;
    if (i == 0) {
      read = reader.read_string(envelope.format);
    } else if (i == 1) {
      envelope.version = BW_TRY(reader.read_u32());
    } else {
      read = reader.skip_value();
    }
    BW_TRY(std::move(read));
  }
  return envelope;
}

std::expected<Envelope, Error> read_envelope(Reader& reader) {
  return reader.read_record<Envelope>(read_members, read_elements, EXPECTED_ENVELOPE);
}

}  // namespace

std::expected<CheckedEnvelope, FormatError> checked_envelope(std::span<const std::uint8_t> json) {
  Reader reader(json);
  auto envelope = read_envelope(reader);
  if (!envelope) return std::unexpected(FormatError::not_native(envelope.error().message()));
  if (auto checked = kesto_brindlewick_format::check_envelope(envelope->format, envelope->version); !checked) {
    return std::unexpected(format_error_from(std::move(checked.error())));
  }
  CheckedEnvelope found{std::move(envelope->format), envelope->version, std::nullopt};
  if (!envelope->preview) return found;
  const std::string_view text(reinterpret_cast<const char*>(json.data()) + envelope->preview->begin,
                              envelope->preview->end - envelope->preview->begin);
  // A preview member that is not a well-formed Image counts as absent.
  if (auto image = kesto_brindlewick_format::decode_image(text)) found.preview = std::move(*image);
  return found;
}

std::expected<std::optional<Image>, FormatError> checked_preview_member(std::span<const std::uint8_t> json) {
  return BW_TRY(checked_envelope(json)).preview;
}

}  // namespace brindlewick_format
