#pragma once
// FormatError: every failure to read a native document.

#include <cstdint>
#include <iosfwd>
#include <string>

#include "kesto_brindlewick_format/error.hpp"

namespace brindlewick_format {

/// The document reader's error: eight kinds, each rendering one fixed line.
class FormatError {
public:
  /// Declared in the order of their messages; the last four belong to saving,
  /// which nothing here does, and are never raised by the reader.
  enum class Kind : std::uint8_t {
    NotNative,
    TooNew,
    InvalidImage,
    UnsupportedSaveVersion,
    CompressionNeedsVersion,
    UnpackedTooLarge,
    TooLargeToCompress,
    Encode,
  };

  [[nodiscard]] static FormatError not_native(std::string why);
  [[nodiscard]] static FormatError too_new(std::uint32_t version);
  [[nodiscard]] static FormatError invalid_image(std::string which);
  [[nodiscard]] static FormatError unsupported_save_version(std::uint32_t version);
  [[nodiscard]] static FormatError compression_needs_version(std::uint32_t version);
  [[nodiscard]] static FormatError unpacked_too_large();
  [[nodiscard]] static FormatError too_large_to_compress(std::string size);
  [[nodiscard]] static FormatError encode(std::string why);

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  /// The carried text (NotNative, InvalidImage, TooLargeToCompress, Encode).
  [[nodiscard]] const std::string& text() const noexcept { return text_; }
  /// The carried version (TooNew, UnsupportedSaveVersion, CompressionNeedsVersion).
  [[nodiscard]] std::uint32_t version() const noexcept { return version_; }
  /// The one-line message, e.g. "not a BrindleWick file: invalid blob marker".
  [[nodiscard]] std::string message() const;
  /// The kind's name as declared ("NotNative", ...), for reports.
  [[nodiscard]] static const char* kind_name(Kind kind) noexcept;

  friend bool operator==(const FormatError&, const FormatError&) = default;

private:
  FormatError(Kind kind, std::string text, std::uint32_t version)
      : kind_(kind), text_(std::move(text)), version_(version) {}
  Kind kind_;
  std::string text_;
  std::uint32_t version_;
};

/// Writes the error's message.
std::ostream& operator<<(std::ostream& out, const FormatError& error);

/// Turns the record library's error into a FormatError (consuming it).
[[nodiscard]] FormatError format_error_from(kesto_brindlewick_format::Error&& error);

}  // namespace brindlewick_format
