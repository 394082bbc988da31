#pragma once
// Registering a provider class with the Objective-C runtime at start-up.

#include <initializer_list>

#include "brindlewick_platform/platform.hpp"

namespace brindlewick_ql::mac {

/// Exit status of a process stopped at start, before any request is served.
inline constexpr int FATAL_EXIT_STATUS = 101;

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
