#pragma once
// QuickLookError: every failure of the preview service.

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <variant>

#include "brindlewick_format/format_error.hpp"

namespace brindlewick_quicklook {

using brindlewick_format::FormatError;

/// The preview service's error: six kinds, each rendering one line.
class QuickLookError {
public:
  enum class Kind : std::uint8_t { ReadFailed, OverBudget, Format, NoPreview, PreviewUnreadable, NothingShown };

  [[nodiscard]] static QuickLookError read_failed(std::string detail);
  [[nodiscard]] static QuickLookError over_budget();
  [[nodiscard]] static QuickLookError format(FormatError error);
  [[nodiscard]] static QuickLookError no_preview();
  [[nodiscard]] static QuickLookError preview_unreadable(std::string detail);
  [[nodiscard]] static QuickLookError nothing_shown();

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  /// The carried text (ReadFailed, PreviewUnreadable); empty otherwise.
  [[nodiscard]] const std::string& text() const noexcept;
  /// The wrapped FormatError (Format only).
  [[nodiscard]] const FormatError* format_error() const noexcept;
  /// The one-line message, e.g. "can't read the file: not a regular file".
  [[nodiscard]] std::string message() const;
  /// The kind's name as declared ("ReadFailed", ...), for reports.
  [[nodiscard]] static const char* kind_name(Kind kind) noexcept;

  friend bool operator==(const QuickLookError&, const QuickLookError&) = default;

private:
  QuickLookError(Kind kind, std::variant<std::monostate, std::string, FormatError> payload)
      : kind_(kind), payload_(std::move(payload)) {}
  Kind kind_;
  std::variant<std::monostate, std::string, FormatError> payload_;
};

/// Writes the error's message.
std::ostream& operator<<(std::ostream& out, const QuickLookError& error);

}  // namespace brindlewick_quicklook
