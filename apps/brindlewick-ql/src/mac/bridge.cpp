#include "mac/bridge.hpp"

#include <array>
#include <cstring>

#ifndef BW_ERROR_DOMAIN
#error "BW_ERROR_DOMAIN is set by the build"
#endif

namespace brindlewick_ql::mac {
namespace {

const Selector sel_get_path{"getFileSystemRepresentation:maxLength:"};
const Selector sel_init_string{"initWithBytes:length:encoding:"};
const Selector sel_init_dictionary{"initWithObjects:forKeys:count:"};
const Selector sel_init_error{"initWithDomain:code:userInfo:"};

// An NSString of UTF-8 bytes, or an empty owner; never an internal failure,
// since error objects are made outside `guarded`.
Object make_string(const std::string& utf8) noexcept {
  try {
    return make_object("NSString", sel_init_string.get(), static_cast<const void*>(utf8.data()),
                       static_cast<NSUInteger>(utf8.size()), NSUTF8StringEncoding);
  } catch (...) {
    return {};
  }
}

Object make_user_info(const QuickLookError& error) noexcept {
  try {
    const Object message = make_string(error.message());
    if (!message) return {};
    const id objects[] = {message.get()};
    const id keys[] = {NSLocalizedDescriptionKey};
    return make_object("NSDictionary", sel_init_dictionary.get(), static_cast<const id*>(objects),
                       static_cast<const id*>(keys), NSUInteger{1});
  } catch (...) {
    return {};
  }
}

}  // namespace

void internal_failure(const std::string& what) { throw InternalFailure(what); }

Class required_class(const char* name) {
  // A class is an object, and objc_getClass may be declared as answering either.
  Class found = reinterpret_cast<Class>(objc_getClass(name));
  if (found == nullptr) internal_failure(std::string("class ") + name + " is not available");
  return found;
}

const char* error_domain() noexcept { return BW_ERROR_DOMAIN; }

std::expected<std::string, QuickLookError> file_path(id url) {
  std::array<char, PATH_BUFFER_SIZE> buffer{};
  const BOOL ok = send<BOOL>(url, sel_get_path.get(), buffer.data(), static_cast<NSUInteger>(buffer.size()));
  // Foundation promises a NUL within the buffer when it answers YES; a buffer
  // without one is refused rather than read past.
  const std::size_t length = ::strnlen(buffer.data(), buffer.size());
  if (!ok || length == buffer.size()) {
    return std::unexpected(QuickLookError::read_failed("the request has no file path"));
  }
  return std::string(buffer.data(), length);
}

Object ns_error(const QuickLookError& error) noexcept {
  try {
    // Without its userInfo the error still carries its domain and code, which is
    // better than leaving the request unanswered.
    const Object user_info = make_user_info(error);
    const Object domain = make_string(error_domain());
    if (!domain) return {};
    return make_object("NSError", sel_init_error.get(), domain.get(), static_cast<NSInteger>(error_code(error.kind())),
                       user_info.get());
  } catch (...) {
    return {};
  }
}

void report_internal_failure(const char* what) noexcept {
  // One write per line, so that lines of concurrent requests do not interleave.
  std::fprintf(stderr, "internal preview error: %s\n", what);
}

}  // namespace brindlewick_ql::mac
