// Typed message sending: the one way the glue calls an Objective-C method.
#pragma once

#include <type_traits>

namespace platform {

/// Sends `selector` to `receiver`: looks its implementation up with
/// class_getMethodImplementation and calls it as R (*)(id, SEL, Args...). A nil
/// receiver gives a zero R without calling anything.
///
/// The function type must be the method's exact type, so pass arguments of the
/// method's declared parameter types or name them: send<id, const id*, const id*,
/// NSUInteger>(dict, sel, objects, keys, 1). A deduced int where the method takes
/// NSUInteger is a different function type (and a different register width).
template <class R = void, class... Args>
R send(id receiver, SEL selector, Args... args) {
  if (receiver == nullptr) {
    if constexpr (std::is_void_v<R>) {
      return;
    } else {
      return R{};
    }
  }
  IMP imp = class_getMethodImplementation(object_getClass(receiver), selector);
  return reinterpret_cast<R (*)(id, SEL, Args...)>(imp)(receiver, selector, args...);
}

/// Sends a class method: `selector` to the class object `receiver`.
template <class R = void, class... Args>
R send(Class receiver, SEL selector, Args... args) {
  return send<R, Args...>(reinterpret_cast<id>(receiver), selector, args...);
}

}  // namespace platform
