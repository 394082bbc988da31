#pragma once
// Registering a provider class with the Objective-C runtime at start-up.

#include <initializer_list>
#include <new>
#include <string_view>
#include <utility>

#include "brindlewick_platform/platform.hpp"

namespace brindlewick_ql::mac {

/// Exit status of a process stopped at start, before any request is served.
inline constexpr int FATAL_EXIT_STATUS = 101;

/// Writes `message` and a line end to the standard error stream and ends the
/// process with FATAL_EXIT_STATUS. It allocates nothing, so it also serves
/// when memory has run out.
[[noreturn]] void stop_at_start(std::string_view message) noexcept;

/// Runs `start` (what an extension does before it serves: registering its
/// class, copying its arguments) and gives what it returns. Running out of
/// memory there stops the process like any other failure at start, with a
/// message and FATAL_EXIT_STATUS, rather than through std::terminate.
template <class Start>
auto starting(Start&& start) noexcept -> decltype(std::forward<Start>(start)()) {
  try {
    return std::forward<Start>(start)();
  } catch (const std::bad_alloc&) {
    stop_at_start("out of memory while starting");
  }
}

/// What a provider class is made of: everything else it inherits.
struct ProviderClass {
  const char* name;
  const char* superclass;
  /// Added in this order, each only if the runtime knows it.
  std::initializer_list<const char*> protocols;
  const char* selector;
  IMP implementation;
};

/// The type encoding of a request method: no result; receiver, selector,
/// one object (the request) and one block (the completion handler).
inline constexpr const char* REQUEST_METHOD_TYPES = "v@:@@?";

/// Registers the class and returns it; stops the process with a message on the
/// standard error stream and FATAL_EXIT_STATUS when the runtime refuses.
[[nodiscard]] Class register_provider_class(const ProviderClass& wanted) noexcept;

}  // namespace brindlewick_ql::mac
