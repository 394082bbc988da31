/*
 * Builds the errors that stop a document from being read or saved, and words them for the user. A
 * factory stores the kind with at most one detail, either a text or a version number, and leaves
 * the other slot empty or zero. The wording waits until message() is called, which picks the
 * sentence by kind and inserts that detail. Errors of kesto_brindlewick_format pass through the
 * same factories and so get the same wording.
 */
#include "brindlewick_format/format_error.hpp"

#include <ostream>
#include <utility>

namespace brindlewick_format {
namespace {

// Oldest version a document may be saved as; the newest is MAX_VERSION.
constexpr std::uint32_t MIN_SAVE_VERSION = 1;
// First version whose files may be gzip-compressed.
constexpr std::uint32_t FIRST_COMPRESSED_VERSION = 3;
// The 1 GiB caps on the JSON text and on one blob, in MB.
constexpr std::uint32_t UNPACK_CAP_MB = 1024;

}  // namespace

FormatError FormatError::not_native(std::string why) { return FormatError(Kind::NotNative, std::move(why), 0); }
FormatError FormatError::too_new(std::uint32_t version) { return FormatError(Kind::TooNew, {}, version); }
FormatError FormatError::invalid_image(std::string which) {
  return FormatError(Kind::InvalidImage, std::move(which), 0);
}
FormatError FormatError::unsupported_save_version(std::uint32_t version) {
  return FormatError(Kind::UnsupportedSaveVersion, {}, version);
}
FormatError FormatError::compression_needs_version(std::uint32_t version) {
  return FormatError(Kind::CompressionNeedsVersion, {}, version);
}
// Carries no detail, since message() takes the limit from UNPACK_CAP_MB.
FormatError FormatError::unpacked_too_large() { return FormatError(Kind::UnpackedTooLarge, {}, 0); }
FormatError FormatError::too_large_to_compress(std::string size) {
  return FormatError(Kind::TooLargeToCompress, std::move(size), 0);
}
FormatError FormatError::encode(std::string why) { return FormatError(Kind::Encode, std::move(why), 0); }

std::string FormatError::message() const {
  using std::to_string;
  // The switch has no default label, so a compiler that checks enum switches can point out a kind
  // added without a text.
  switch (kind_) {
    case Kind::NotNative: return "not a BrindleWick file: " + text_;
    case Kind::TooNew:
      return "file version " + to_string(version_) + " is newer than this BrindleWick supports (" +
             to_string(kesto_brindlewick_format::MAX_VERSION) + ")";
    case Kind::InvalidImage: return "invalid image data for `" + text_ + "`";
    case Kind::UnsupportedSaveVersion:
      return "can't save version " + to_string(version_) + ": BrindleWick writes versions " +
             to_string(MIN_SAVE_VERSION) + " to " + to_string(kesto_brindlewick_format::MAX_VERSION);
    // Saving version 2 compressed, for example, gives: version 2 files can't be compressed: only
    // version 3 and later open compressed files.
    case Kind::CompressionNeedsVersion:
      return "version " + to_string(version_) + " files can't be compressed: only version " +
             to_string(FIRST_COMPRESSED_VERSION) + " and later open compressed files";
    case Kind::UnpackedTooLarge:
      return "the compressed file unpacks to more than BrindleWick reads (" + to_string(UNPACK_CAP_MB) +
             " MB of document, " + to_string(UNPACK_CAP_MB) + " MB per image)";
    case Kind::TooLargeToCompress:
      return "the document is too large to save compressed (" + text_ + "): save it with Use Compression off";
    case Kind::Encode: return "can't encode the document: " + text_;
  }
  // Reached only if kind_ holds a value outside the enumerators.
  return {};
}

// The names are string literals, so the pointer stays valid for the whole run and must not be
// freed.
const char* FormatError::kind_name(Kind kind) noexcept {
  switch (kind) {
    case Kind::NotNative: return "NotNative";
    case Kind::TooNew: return "TooNew";
    case Kind::InvalidImage: return "InvalidImage";
    case Kind::UnsupportedSaveVersion: return "UnsupportedSaveVersion";
    case Kind::CompressionNeedsVersion: return "CompressionNeedsVersion";
    case Kind::UnpackedTooLarge: return "UnpackedTooLarge";
    case Kind::TooLargeToCompress: return "TooLargeToCompress";
    case Kind::Encode: return "Encode";
  }
  return "?";
}

std::ostream& operator<<(std::ostream& out, const FormatError& error) { return out << error.message(); }

// EntriesOverrun leaves the switch and ends as NotNative with the error's own message as the
// reason, so the user reads it after the words "not a BrindleWick file".
FormatError format_error_from(kesto_brindlewick_format::Error&& error) {
  using RecordKind = kesto_brindlewick_format::Error::Kind;
  switch (error.kind()) {
    case RecordKind::WrongFormat: return FormatError::not_native("format is `" + error.format() + "`");
    case RecordKind::NewerVersion: return FormatError::too_new(error.version());
    case RecordKind::EntriesOverrun: break;
  }
  return FormatError::not_native(error.message());
}

}  // namespace brindlewick_format
