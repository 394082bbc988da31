// Fault injection: every creation call the glue relies on can be made to fail
// on a chosen call, once, and a failed call leaves no object behind.
#include <brindlewick_platform/platform.hpp>
#include <macos_standin/testing.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support.hpp"

namespace {

using macos_standin::Fault;
using standin_test::alloc;
using standin_test::sel;
using standin_test::send;

// Each call makes what it needs, reports whether the call under test succeeded,
// and releases everything it made.
struct FaultCase {
  // The fault must be one that the call below passes exactly once per run, or the pass, fail, pass
  // sequence in the parameterised test would shift.
  Fault fault;
  std::function<bool()> call;
};

// One RGBA pixel, shared by the cases that need four bytes of data.
const UInt8 PIXEL[4] = {1, 2, 3, 4};

// CFRelease must not be given null, so the release is guarded here; the release functions of the
// individual Core Graphics types accept null and need no guard.
bool cf_data() {
  CFDataRef data = CFDataCreate(kCFAllocatorDefault, PIXEL, 4);
  if (data != nullptr) CFRelease(data);
  return data != nullptr;
}

// The data is created normally, because the fault under test hits the provider alone. Releasing it
// first is fine, as a provider holds its own reference. After the releases the pointer is compared
// with null and no longer followed.
bool cg_data_provider() {
  CFDataRef data = CFDataCreate(kCFAllocatorDefault, PIXEL, 4);
  CGDataProviderRef provider = CGDataProviderCreateWithCFData(data);
  CFRelease(data);
  CGDataProviderRelease(provider);
  return provider != nullptr;
}

bool cg_color_space() {
  CGColorSpaceRef space = CGColorSpaceCreateWithName(kCGColorSpaceSRGB);
  CGColorSpaceRelease(space);
  return space != nullptr;
}

bool cg_image() {
  CGImageRef image = standin_test::one_pixel_image(PIXEL);
  CGImageRelease(image);
  return image != nullptr;
}

// The request is made in either case; what can fail is the fileURL message. Success means getting
// back the very same object, not merely an equal URL.
bool thumbnail_request_url() {
  id url = macos_standin::make_file_url("/tmp/a.brindlewick");
  id request = macos_standin::make_thumbnail_request(url, {0, 0}, {256, 256}, 1);
  const bool got = send<id>(request, sel("fileURL")) == url;
  objc_release(request);
  objc_release(url);
  return got;
}

// This call reports failure through its BOOL and creates no object, so the URL is all there is to
// release.
bool file_system_representation() {
  id url = macos_standin::make_file_url("/tmp/a.brindlewick");
  char buffer[1024];
  const BOOL ok = send<BOOL, char*, NSUInteger>(url, sel("getFileSystemRepresentation:maxLength:"), buffer, 1024);
  objc_release(url);
  return ok == YES;
}

// The fresh object from alloc goes straight into the initialiser and no pointer to it is kept
// here. When the initialiser returns nil it must therefore have released that object itself, which
// the live object count in the test checks. Releasing nil does nothing, so no guard is needed.
bool ns_data() {
  id data = send<id, const void*, NSUInteger>(alloc("NSData"), sel("initWithBytes:length:"), PIXEL, 4);
  objc_release(data);
  return data != nil;
}

bool ns_string() {
  id string = send<id, const void*, NSUInteger, NSStringEncoding>(
      alloc("NSString"), sel("initWithBytes:length:encoding:"), "x", 1, NSUTF8StringEncoding);
  objc_release(string);
  return string != nil;
}

// Key and value are both constants, so the dictionary is the one object this case has to release.
bool ns_dictionary() {
  const id objects[] = {UTTypePNG};
  const id keys[] = {NSLocalizedDescriptionKey};
  id dictionary = send<id, const id*, const id*, NSUInteger>(alloc("NSDictionary"),
                                                             sel("initWithObjects:forKeys:count:"), objects, keys, 1);
  objc_release(dictionary);
  return dictionary != nil;
}

bool ns_error() {
  id error = send<id, id, NSInteger, id>(alloc("NSError"), sel("initWithDomain:code:userInfo:"),
                                         NSLocalizedDescriptionKey, 1, nil);
  objc_release(error);
  return error != nil;
}

// The block is stored and never run. It captures nothing, so it is a global block and copying it
// allocates nothing that could blur the count.
bool preview_reply() {
  platform::PreviewDataCreationBlock block = ^id(id, id*) {
    return nil;
  };
  id reply = send<id, id, CGSize, platform::PreviewDataCreationBlock>(
      alloc("QLPreviewReply"), sel("initWithDataOfContentType:contentSize:dataCreationBlock:"), UTTypePNG, CGSize{1, 1},
      block);
  objc_release(reply);
  return reply != nil;
}

// This is a class method that returns an autoreleased reply, so a pool has to surround it for the
// object to be gone before the count is taken. Once the pool is popped the pointer is just
// compared with nil.
bool thumbnail_reply() {
  void* pool = objc_autoreleasePoolPush();
  platform::ThumbnailDrawingBlock block = ^BOOL(CGContextRef) {
    return YES;
  };
  id reply = send<id, CGSize, platform::ThumbnailDrawingBlock>(
      objc_getClass("QLThumbnailReply"), sel("replyWithContextSize:drawingBlock:"), CGSize{1, 1}, block);
  objc_autoreleasePoolPop(pool);
  return reply != nil;
}

// The capture matters: a block without one is global, and copying it would not reach the
// allocation that is made to fail. The string is released last, after the heap copy is gone.
bool block_copy() {
  id captured = macos_standin::make_string("captured");
  void (^block)(void) = ^{
    (void)captured;
  };
  auto copy = platform::block_copy(block);
  if (copy != nullptr) platform::block_release(copy);
  objc_release(captured);
  return copy != nullptr;
}

void PrintTo(const FaultCase& c, std::ostream* os) { *os << macos_standin::fault_name(c.fault); }

class Faults : public ::testing::TestWithParam<FaultCase> {
protected:
  // Disarms whatever is left when an expectation fails early, so that it cannot make a later test
  // fail too.
  void TearDown() override { macos_standin::clear_faults(); }
};

TEST_P(Faults, FailTheChosenCallOnceAndLeaveNothingBehind) {
  const FaultCase& c = GetParam();
  const long before = macos_standin::live_objects();
  // The 1 is the number of calls to let pass before the fault strikes; with no count given, one
  // call then fails. So call 1 succeeds, call 2 fails and call 3 succeeds again.
  macos_standin::inject_fault(c.fault, 1);
  EXPECT_TRUE(c.call()) << "the first call is let through";
  EXPECT_FALSE(c.call()) << "the second call fails";
  EXPECT_TRUE(c.call()) << "the fault is spent";
  EXPECT_EQ(macos_standin::live_objects(), before);
}

// The last argument names each test after its fault. GoogleTest requires these names to be unique,
// so a fault can be listed here once.
INSTANTIATE_TEST_SUITE_P(
    EveryCreationCall, Faults,
    ::testing::Values(FaultCase{Fault::FileURL, thumbnail_request_url},
                      FaultCase{Fault::FileSystemRepresentation, file_system_representation},
                      FaultCase{Fault::CFDataCreate, cf_data},
                      FaultCase{Fault::CGDataProviderCreateWithCFData, cg_data_provider},
                      FaultCase{Fault::CGColorSpaceCreateWithName, cg_color_space},
                      FaultCase{Fault::CGImageCreate, cg_image}, FaultCase{Fault::NSDataInit, ns_data},
                      FaultCase{Fault::NSStringInit, ns_string}, FaultCase{Fault::NSDictionaryInit, ns_dictionary},
                      FaultCase{Fault::NSErrorInit, ns_error}, FaultCase{Fault::QLPreviewReplyInit, preview_reply},
                      FaultCase{Fault::ThumbnailReply, thumbnail_reply}, FaultCase{Fault::BlockCopy, block_copy}),
    [](const auto& info) { return std::string{macos_standin::fault_name(info.param.fault)}; });

// A plain TEST does not run the fixture's TearDown, so this one has to finish with nothing armed.
TEST(Faults, ACountFailsThatManyCallsAndClearingCancelsThem) {
  // Let none through, then fail two: the first two calls fail and the third succeeds.
  macos_standin::inject_fault(Fault::CFDataCreate, 0, 2);
  EXPECT_FALSE(cf_data());
  EXPECT_FALSE(cf_data());
  EXPECT_TRUE(cf_data());
  // All five failures are still pending when they are cleared, so the next call succeeding shows
  // that they were dropped and not used up.
  macos_standin::inject_fault(Fault::CFDataCreate, 0, 5);
  macos_standin::clear_faults();
  EXPECT_TRUE(cf_data());
}

}  // namespace
