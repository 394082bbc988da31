// Inspecting a document: the reader's facts, and the PNG header of a preview
// that decoding has already checked.

#include "brindlewick_quicklook/inspect.hpp"

#include "brindlewick_quicklook/decode.hpp"
#include "kesto_brindlewick_format/try.hpp"

namespace brindlewick_quicklook {
namespace {

// Where the IHDR fields lie in a PNG file: 8 bytes of signature, the chunk's
// length and type, then width and height (4 bytes each), bit depth, colour
// type, compression, filter and interlace method (1 byte each).
constexpr std::size_t IHDR_BIT_DEPTH = 24;
constexpr std::size_t IHDR_COLOUR_TYPE = 25;
constexpr std::size_t IHDR_INTERLACE = 28;

}  // namespace

std::expected<Inspection, QuickLookError> inspect_document(std::string_view path) {
  brindlewick_format::DocumentFacts facts = BW_TRY(document_facts(path));
  const DecodedImage picture = BW_TRY(decode_png(facts.preview, MAX_SIDE));

  Inspection inspection;
  inspection.compression = facts.compression;
  inspection.format = std::move(facts.format);
  inspection.version = facts.version;
  inspection.storage = facts.storage;
  inspection.preview_bytes = facts.preview.size();
  inspection.width = picture.width;
  inspection.height = picture.height;
  // A PNG that decoded has a whole IHDR chunk first.
  const Bytes& png = facts.preview;
  if (png.size() > IHDR_INTERLACE) {
    inspection.bit_depth = png[IHDR_BIT_DEPTH];
    inspection.colour_type = png[IHDR_COLOUR_TYPE];
    inspection.interlaced = png[IHDR_INTERLACE] != 0;
  }
  return inspection;
}

std::string_view colour_type_name(std::uint8_t colour_type) noexcept {
  switch (colour_type) {
    case 0: return "greyscale";
    case 2: return "truecolour";
    case 3: return "indexed-colour";
    case 4: return "greyscale-alpha";
    case 6: return "truecolour-alpha";
    default: return "unknown";
  }
}

}  // namespace brindlewick_quicklook
