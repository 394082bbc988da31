// QuickLookError: construction, and the one switch that maps each kind to its line.

#include "brindlewick_quicklook/error.hpp"

#include <ostream>
#include <utility>

namespace brindlewick_quicklook {

// Builds each error as a kind paired with the payload that kind needs: a detail string, a
// FormatError, or nothing. message() switches on the kind and fetches the payload through text()
// and format_error(), which look at the type held and not at the kind. A new kind therefore needs
// a factory here and a case in both switches.
QuickLookError QuickLookError::read_failed(std::string detail) {
  return QuickLookError(Kind::ReadFailed, std::move(detail));
}
QuickLookError QuickLookError::over_budget() { return QuickLookError(Kind::OverBudget, std::monostate{}); }
QuickLookError QuickLookError::format(FormatError error) { return QuickLookError(Kind::Format, std::move(error)); }
QuickLookError QuickLookError::no_preview() { return QuickLookError(Kind::NoPreview, std::monostate{}); }
QuickLookError QuickLookError::preview_unreadable(std::string detail) {
  return QuickLookError(Kind::PreviewUnreadable, std::move(detail));
}
QuickLookError QuickLookError::nothing_shown() { return QuickLookError(Kind::NothingShown, std::monostate{}); }

// The reference points into this error, or to one shared empty string when the payload is not
// text, so it must not outlive the error.
const std::string& QuickLookError::text() const noexcept {
  static const std::string empty;
  const auto* text = std::get_if<std::string>(&payload_);
  return text != nullptr ? *text : empty;
}

// Null unless the payload is a FormatError; the pointer is into this error's own storage.
const FormatError* QuickLookError::format_error() const noexcept { return std::get_if<FormatError>(&payload_); }

std::string QuickLookError::message() const {
  switch (kind_) {
    // With the detail "not a regular file" this gives "can't read the file: not a regular file".
    case Kind::ReadFailed: return "can't read the file: " + text();
    case Kind::OverBudget: return "the file exceeds Finder's preview read budget";
    case Kind::Format: {
      // The reader's message stands alone: the user sees what is wrong with the document.
      const FormatError* error = format_error();
      return error != nullptr ? error->message() : std::string();
    }
    case Kind::NoPreview: return "the file has no preview";
    case Kind::PreviewUnreadable: return "the embedded preview can't be read: " + text();
    case Kind::NothingShown: return "the document shows nothing";
  }
  // Reached only if kind_ matches no case above.
  return {};
}

const char* QuickLookError::kind_name(Kind kind) noexcept {
  switch (kind) {
    case Kind::ReadFailed: return "ReadFailed";
    case Kind::OverBudget: return "OverBudget";
    case Kind::Format: return "Format";
    case Kind::NoPreview: return "NoPreview";
    case Kind::PreviewUnreadable: return "PreviewUnreadable";
    case Kind::NothingShown: return "NothingShown";
  }
  return "?";
}

std::ostream& operator<<(std::ostream& out, const QuickLookError& error) { return out << error.message(); }

}  // namespace brindlewick_quicklook
