#pragma once
// What both providers share: the request's file URL as a path, a failure as
// the error object Quick Look receives, the containment of internal failures,
// and the completion sequence that answers every request exactly once.

#include <cstdio>
#include <exception>
#include <expected>
#include <new>
#include <string>

#include "brindlewick_quicklook/error.hpp"
#include "mac/error_code.hpp"
#include "mac/object.hpp"

namespace brindlewick_ql::mac {

using brindlewick_quicklook::QuickLookError;

/// Room for a path with its terminating NUL, in bytes; longer paths are refused.
inline constexpr std::size_t PATH_BUFFER_SIZE = 1024;

/// The error domain of both extensions' error objects.
[[nodiscard]] const char* error_domain() noexcept;

/// The file-system path of a file URL (borrowed), without its NUL; ReadFailed
/// "the request has no file path" when it has none or it needs 1024 bytes or more.
[[nodiscard]] std::expected<std::string, QuickLookError> file_path(id url);

/// A new error object for `error`: the domain, its code and its message as the
/// localized description. Never throws; if Foundation can't make the message or
/// the userInfo the error carries the code alone, and if it can't make the error
/// at all the owner is empty.
[[nodiscard]] Object ns_error(const QuickLookError& error) noexcept;

/// Writes an internal failure's own description to the standard error stream.
void report_internal_failure(const char* what) noexcept;

/// Runs a reply builder; its reply or QuickLookError comes back unchanged, and
/// an internal failure (InternalFailure, std::bad_alloc, any broken check that
/// throws) becomes ReadFailed "internal preview error".
template <class Builder>
[[nodiscard]] std::expected<Object, QuickLookError> guarded(Builder&& builder) {
  try {
    return builder();
  } catch (const std::exception& failure) {
    report_internal_failure(failure.what());
  } catch (...) {
    report_internal_failure("unknown internal failure");
  }
  return std::unexpected(QuickLookError::read_failed("internal preview error"));
}

/// Answers a request: calls `handler` exactly once, on this thread and before
/// returning, with (reply, nil) or (nil, error). The handler retains what it keeps.
template <class Handler, class Builder>
void complete(Handler handler, Builder&& builder) noexcept {
  if (handler == nullptr) return;  // nobody to answer: building a reply would be wasted
  bool answered = false;
  try {
    std::expected<Object, QuickLookError> result = guarded(builder);
    if (result) {
      answered = true;
      handler(result->get(), nullptr);
      return;  // the reply's reference is released here
    }
    const Object error = ns_error(result.error());
    answered = true;
    handler(nullptr, error.get());
  } catch (...) {
    // Only the fallback error text itself could not be allocated; the request
    // is still answered, so that Quick Look never waits for it.
    if (!answered) handler(nullptr, nullptr);
  }
}

}  // namespace brindlewick_ql::mac
