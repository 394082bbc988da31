// Examining a document: the reader's facts, and the PNG header of a preview
// that decoding has already checked.

#include "brindlewick_quicklook/examine.hpp"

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

std::expected<Examination, QuickLookError> examine_document(std::string_view path) {
  brindlewick_format::DocumentFacts facts = BW_TRY(document_facts(path));
  const DecodedImage picture = BW_TRY(decode_png(facts.preview, MAX_SIDE));

  Examination examination;
  examination.compression = facts.compression;
  examination.format = std::move(facts.format);
  examination.version = facts.version;
  examination.storage = facts.storage;
  examination.preview_bytes = facts.preview.size();
  examination.width = picture.width;
  examination.height = picture.height;
  // A PNG that decoded has a whole IHDR chunk first.
  const Bytes& png = facts.preview;
  if (png.size() > IHDR_INTERLACE) {
    examination.bit_depth = png[IHDR_BIT_DEPTH];
    examination.colour_type = png[IHDR_COLOUR_TYPE];
    examination.interlaced = png[IHDR_INTERLACE] != 0;
  }
  return examination;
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
