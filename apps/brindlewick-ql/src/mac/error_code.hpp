#pragma once
// The numeric code of the error object Quick Look receives for each kind of
// failure. Pure: no platform header, so it builds and is tested anywhere.

#include "brindlewick_quicklook/error.hpp"

namespace brindlewick_ql::mac {

/// The error object's code for a failure kind: 2 over budget, 3 no preview, 1 otherwise.
[[nodiscard]] constexpr long error_code(brindlewick_quicklook::QuickLookError::Kind kind) noexcept {
  using Kind = brindlewick_quicklook::QuickLookError::Kind;
  switch (kind) {
    case Kind::OverBudget: return 2;
    case Kind::NoPreview: return 3;
    case Kind::ReadFailed:
    case Kind::Format:
    case Kind::PreviewUnreadable:
    case Kind::NothingShown: return 1;
  }
  return 1;
}

}  // namespace brindlewick_ql::mac
