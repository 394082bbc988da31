#pragma once
// Owners of platform references (Objective-C objects, Core Foundation values,
// heap blocks), the internal-failure signal that `guarded` contains, and
// cached selector lookups. Every platform reference the glue holds lives in
// one of these owners, so it is released on success and failure alike.

#include <atomic>
#include <stdexcept>
#include <string>
#include <utility>

#include "brindlewick_platform/platform.hpp"

namespace brindlewick_ql::mac {

using platform::send;

/// A condition inside a request that the code treats as impossible (a nil
/// where an object is required, an object that can't be made); `guarded`
/// turns it into "internal preview error".
class InternalFailure : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

/// Abandons the request in progress with an internal failure described by `what`.
[[noreturn]] void internal_failure(const std::string& what);

/// `object`, or an internal failure described by `what` when it is nil.
template <class T>
[[nodiscard]] T required(T object, const char* what) {
  if (object == nullptr) internal_failure(what);
  return object;
}

/// One reference to an Objective-C object; copying retains, so a block can
/// capture it and own its reference until the block is destroyed.
class Object {
public:
  Object() noexcept = default;
  /// Takes over a reference the caller already holds (from alloc/init, copy, new).
  [[nodiscard]] static Object adopt(id object) noexcept { return Object(object); }
  /// Takes a new reference of its own (to an object borrowed or autoreleased).
  [[nodiscard]] static Object retain(id object) noexcept {
    return Object(object != nullptr ? objc_retain(object) : nullptr);
  }

  Object(const Object& other) noexcept : object_(other.object_ != nullptr ? objc_retain(other.object_) : nullptr) {}
  Object(Object&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Object& operator=(Object other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~Object() {
    if (object_ != nullptr) objc_release(object_);
  }

  [[nodiscard]] id get() const noexcept { return object_; }
  [[nodiscard]] explicit operator bool() const noexcept { return object_ != nullptr; }
  /// Hands the reference to the caller.
  [[nodiscard]] id release() noexcept { return std::exchange(object_, nullptr); }

private:
  explicit Object(id object) noexcept : object_(object) {}
  id object_ = nullptr;
};

/// One reference to a Core Foundation value (CFData, CGImage, ...); copying
/// retains, so a block can capture it.
template <class Ref>
class CFOwned {
public:
  CFOwned() noexcept = default;
  /// Takes over the reference that a Create function returned (null allowed).
  explicit CFOwned(Ref ref) noexcept : ref_(ref) {}
  CFOwned(const CFOwned& other) noexcept : ref_(other.ref_) {
    if (ref_ != nullptr) CFRetain(ref_);
  }
  CFOwned(CFOwned&& other) noexcept : ref_(std::exchange(other.ref_, nullptr)) {}
  CFOwned& operator=(CFOwned other) noexcept {
    std::swap(ref_, other.ref_);
    return *this;
  }
  ~CFOwned() {
    if (ref_ != nullptr) CFRelease(ref_);
  }

  [[nodiscard]] Ref get() const noexcept { return ref_; }
  [[nodiscard]] explicit operator bool() const noexcept { return ref_ != nullptr; }

private:
  Ref ref_ = nullptr;
};

/// One reference to a heap block of type `BlockType`; released when the owner goes.
template <class BlockType>
class HeapBlock {
public:
  /// Copies a block literal to the heap; an internal failure if the copy fails.
  explicit HeapBlock(BlockType literal)
      : block_(required(platform::block_copy(literal), "the block could not be copied to the heap")) {}
  HeapBlock(const HeapBlock&) = delete;
  HeapBlock& operator=(const HeapBlock&) = delete;
  ~HeapBlock() { platform::block_release(block_); }

  [[nodiscard]] BlockType get() const noexcept { return block_; }

private:
  BlockType block_;
};

/// A selector registered on first use and kept for the process; every thread
/// that fills the cache stores the same value, so a relaxed atomic suffices.
class Selector {
public:
  explicit constexpr Selector(const char* name) noexcept : name_(name) {}
  [[nodiscard]] SEL get() const noexcept {
    SEL sel = sel_.load(std::memory_order_relaxed);
    if (sel == nullptr) {
      sel = sel_registerName(name_);
      sel_.store(sel, std::memory_order_relaxed);
    }
    return sel;
  }
  [[nodiscard]] operator SEL() const noexcept { return get(); }  // NOLINT: used as a SEL at every call

private:
  const char* name_;
  mutable std::atomic<SEL> sel_{nullptr};
};

/// The class of that name; an internal failure when the runtime has none.
[[nodiscard]] Class required_class(const char* name);

/// A new object of the named class: `alloc` then whatever `init` does with it;
/// an internal failure when either gives nil.
template <class... Args>
[[nodiscard]] Object make_object(const char* class_name, SEL init, Args... args) {
  static const Selector alloc{"alloc"};
  id fresh = send<id>(required_class(class_name), alloc.get());
  if (fresh == nullptr) internal_failure(std::string("could not allocate an instance of ") + class_name);
  // An initialiser that answers nil has released the allocated object itself.
  id made = send<id>(fresh, init, args...);
  if (made == nullptr) internal_failure(std::string("could not initialise an instance of ") + class_name);
  return Object::adopt(made);
}

}  // namespace brindlewick_ql::mac
