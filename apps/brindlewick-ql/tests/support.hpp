#pragma once
// What the extension tests share: small documents, and asking a provider the way
// Quick Look does while recording how the handler was called.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <thread>

#include <macos_standin/testing.hpp>

#include "bw_test/document.hpp"
#include "bw_test/png.hpp"
#include "mac/object.hpp"
#include "mac/preview.hpp"
#include "mac/thumbnail.hpp"

namespace ql_test {

using brindlewick_ql::mac::Object;

/// An opaque RGBA picture `width` x `height`: its top half red, its bottom half
/// green, so that a picture drawn upside down or off centre shows.
inline bw_test::PngBytes two_band_png(std::uint32_t width, std::uint32_t height) {
  return bw_test::painted_png(width, height, bw_test::PNG_RGBA, [height](std::uint32_t, std::uint32_t y) {
    const bool top = y < height / 2;
    return std::array<std::uint8_t, 4>{std::uint8_t(top ? 255 : 0), std::uint8_t(top ? 0 : 255), 0, 255};
  });
}

/// How a provider method answered.
struct Answer {
  int calls = 0;
  bool on_calling_thread = false;
  Object reply;
  Object error;
};

/// Sends a thumbnail request to the provider method as Quick Look does.
inline Answer ask_thumbnail(id request) {
  Answer answer;
  Answer* into = &answer;
  const std::thread::id caller = std::this_thread::get_id();
  brindlewick_ql::mac::thumbnail::provide_thumbnail(nullptr, nullptr, request, ^(id reply, id error) {
    ++into->calls;
    into->on_calling_thread = std::this_thread::get_id() == caller;
    into->reply = Object::retain(reply);
    into->error = Object::retain(error);
  });
  return answer;
}

/// Sends a preview request to the provider method as Quick Look does.
inline Answer ask_preview(id request) {
  Answer answer;
  Answer* into = &answer;
  const std::thread::id caller = std::this_thread::get_id();
  brindlewick_ql::mac::preview::provide_preview(nullptr, nullptr, request, ^(id reply, id error) {
    ++into->calls;
    into->on_calling_thread = std::this_thread::get_id() == caller;
    into->reply = Object::retain(reply);
    into->error = Object::retain(error);
  });
  return answer;
}

/// A thumbnail request for `path` (nil URL when empty); the caller owns it.
inline Object thumbnail_request(const std::string& path, CGSize minimum, CGSize maximum, CGFloat scale) {
  const Object url = Object::adopt(path.empty() ? nullptr : macos_standin::make_file_url(path));
  return Object::adopt(macos_standin::make_thumbnail_request(url.get(), minimum, maximum, scale));
}

/// A preview request for `path` (nil URL when empty); the caller owns it.
inline Object preview_request(const std::string& path) {
  const Object url = Object::adopt(path.empty() ? nullptr : macos_standin::make_file_url(path));
  return Object::adopt(macos_standin::make_preview_request(url.get()));
}

/// Every test starts without faults inside its own autorelease pool, and ends
/// with as many live platform objects as it started with.
class StandIn : public testing::Test {
protected:
  void SetUp() override {
    macos_standin::clear_faults();
    pool_ = objc_autoreleasePoolPush();
    live_ = macos_standin::live_objects();
  }
  void TearDown() override {
    macos_standin::clear_faults();
    objc_autoreleasePoolPop(pool_);
    EXPECT_EQ(macos_standin::live_objects(), live_) << counts();
  }
  static std::string counts() {
    std::string out = "still alive:";
    for (const auto& [kind, n] : macos_standin::live_object_counts()) out += " " + kind + "=" + std::to_string(n);
    return out;
  }

private:
  void* pool_ = nullptr;
  long live_ = 0;
};

}  // namespace ql_test
