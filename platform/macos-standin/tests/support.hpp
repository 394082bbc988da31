// What the stand-in's tests share: selectors and allocation by name, owners of
// one reference as the glue's owners are, and a one-pixel image.
#pragma once

#include <brindlewick_platform/platform.hpp>
#include <macos_standin/testing.hpp>

namespace standin_test {

using platform::send;

inline SEL sel(const char* name) { return sel_registerName(name); }

// One object reference; copy means retain, so that a block can capture it.
class Retained {
public:
  explicit Retained(id object) : object_{object} {}
  Retained(const Retained& other) : object_{objc_retain(other.object_)} {}
  Retained& operator=(const Retained&) = delete;
  ~Retained() { objc_release(object_); }
  id get() const { return object_; }

private:
  id object_;
};

// One Core Foundation reference, likewise.
class RetainedCF {
public:
  explicit RetainedCF(CFTypeRef value) : value_{value} {}
  RetainedCF(const RetainedCF& other) : value_{CFRetain(other.value_)} {}
  RetainedCF& operator=(const RetainedCF&) = delete;
  ~RetainedCF() { CFRelease(value_); }
  CGImageRef image() const { return static_cast<CGImageRef>(const_cast<void*>(value_)); }

private:
  CFTypeRef value_;
};

inline id alloc(const char* cls) { return send<id>(objc_getClass(cls), sel("alloc")); }

// A 1 x 1 sRGB image of the straight-alpha RGBA pixel `rgba` (4 bytes); +1, or
// NULL when CGImageCreate fails. What it was made from is released again.
inline CGImageRef one_pixel_image(const UInt8* rgba) {
  CFDataRef data = CFDataCreate(kCFAllocatorDefault, rgba, 4);
  CGDataProviderRef provider = CGDataProviderCreateWithCFData(data);
  CGColorSpaceRef space = CGColorSpaceCreateWithName(kCGColorSpaceSRGB);
  CGImageRef image =
      CGImageCreate(1, 1, 8, 32, 4, space, kCGImageAlphaLast, provider, nullptr, true, kCGRenderingIntentDefault);
  CGColorSpaceRelease(space);
  CGDataProviderRelease(provider);
  CFRelease(data);
  return image;
}

}  // namespace standin_test
