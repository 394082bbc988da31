#pragma once
// The record library's own error type and the envelope check.

#include <cstdint>
#include <expected>
#include <iosfwd>
#include <string>
#include <string_view>

namespace kesto_brindlewick_format {

/// Newest document version this reader accepts; there is no lowest version.
inline constexpr std::uint32_t MAX_VERSION = 5;

/// The two format identifiers a document may name, compared byte for byte.
inline constexpr std::string_view ACCEPTED_FORMATS[] = {"brindlewick", "mossgrove"};

/// Failure of a check that belongs to the document records.
class Error {
public:
  enum class Kind : std::uint8_t { WrongFormat, NewerVersion, EntriesOverrun };

  /// The document names a format other than the accepted ones.
  [[nodiscard]] static Error wrong_format(std::string found);
  /// The document's version is above MAX_VERSION.
  [[nodiscard]] static Error newer_version(std::uint32_t version);
  /// The entries name more bytes than the blob region holds.
  [[nodiscard]] static Error entries_overrun();

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  /// The format name found (WrongFormat only; empty otherwise).
  [[nodiscard]] const std::string& format() const noexcept { return format_; }
  /// The version found (NewerVersion only; 0 otherwise).
  [[nodiscard]] std::uint32_t version() const noexcept { return version_; }
  /// The one-line message of this error.
  [[nodiscard]] std::string message() const;

  friend bool operator==(const Error&, const Error&) = default;

private:
  Error(Kind kind, std::string format, std::uint32_t version)
      : kind_(kind), format_(std::move(format)), version_(version) {}
  Kind kind_;
  std::string format_;
  std::uint32_t version_;
};

/// Writes the error's message.
std::ostream& operator<<(std::ostream& out, const Error& error);

/// Succeeds when `format` is an accepted identifier and `version` is at most
/// MAX_VERSION; the identifier is tested first.
[[nodiscard]] std::expected<void, Error> check_envelope(std::string_view format, std::uint32_t version);

}  // namespace kesto_brindlewick_format
