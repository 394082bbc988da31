// Quick Look's requests and replies: what a request tells, what a reply keeps,
// and drawing or reading a reply as Quick Look does.
#include <brindlewick_platform/platform.hpp>
#include <macos_standin/testing.hpp>

#include <gtest/gtest.h>

namespace {

using platform::send;

// Checks Quick Look's request and reply objects from both sides: values are read by sending
// selectors as a provider would, and the macos_standin helpers take Quick Look's part by drawing a
// thumbnail or asking for preview data. The tests count live objects before creating any and
// compare at the end, so pools must be popped and references released before that last check.
SEL sel(const char* name) { return sel_registerName(name); }

TEST(QuickLook, AThumbnailRequestTellsItsUrlSizesAndScale) {
  const long before = macos_standin::live_objects();
  id url = macos_standin::make_file_url("/tmp/doc.brindlewick");
  id request = macos_standin::make_thumbnail_request(url, {128, 64}, {512, 256}, 2);
  // The request holds its own reference, so the URL outlives this release, and the count of 1 that
  // follows is the request's alone.
  objc_release(url);
  EXPECT_EQ(macos_standin::retain_count(send<id>(request, sel("fileURL"))), 1) << "a getter hands no reference";
  EXPECT_EQ(send<CGSize>(request, sel("minimumSize")).width, 128);
  EXPECT_EQ(send<CGSize>(request, sel("maximumSize")).height, 256);
  EXPECT_EQ(send<CGFloat>(request, sel("scale")), 2);
  objc_release(request);
  EXPECT_EQ(macos_standin::live_objects(), before);
}

TEST(QuickLook, AThumbnailReplyIsDrawnAtTheScaleWithTheClipInPoints) {
  const long before = macos_standin::live_objects();
  // The class method returns an autoreleased reply. objc_retain takes a reference of the test's
  // own, so the reply survives the pop and a later release destroys it at once.
  void* pool = objc_autoreleasePoolPush();
  // The reply runs a copy of the block. __block makes the copy and this function share the
  // variables; plain captures would be read-only copies.
  __block CGRect seen_clip{};
  __block int calls = 0;
  id reply = objc_retain(send<id, CGSize, platform::ThumbnailDrawingBlock>(
      objc_getClass("QLThumbnailReply"), sel("replyWithContextSize:drawingBlock:"), CGSize{128, 64},
      ^BOOL(CGContextRef context) {
        ++calls;
        seen_clip = CGContextGetClipBoundingBox(context);
        return YES;
      }));
  objc_autoreleasePoolPop(pool);
  ASSERT_NE(reply, nil);
  EXPECT_EQ(macos_standin::thumbnail_context_size(reply).width, 128);

  const auto drawing = macos_standin::draw_thumbnail(reply, 2);
  ASSERT_TRUE(drawing.has_value());
  EXPECT_EQ(drawing->answered, YES);
  // 128x64 points at scale 2 make 256x128 pixels, while the clip box the block sees stays at
  // 128x64.
  EXPECT_EQ(drawing->bitmap.width, 256u);
  EXPECT_EQ(drawing->bitmap.height, 128u);
  EXPECT_EQ(seen_clip.size.width, 128);
  EXPECT_EQ(seen_clip.size.height, 64);
  ASSERT_TRUE(macos_standin::draw_thumbnail(reply, 1.5).has_value()) << "a block may be drawn more than once";
  EXPECT_EQ(calls, 2);
  EXPECT_FALSE(macos_standin::draw_thumbnail(reply, 0).has_value()) << "no pixels";
  // 128 points times 1000 is 128000 pixels, far over the limit.
  EXPECT_FALSE(macos_standin::draw_thumbnail(reply, 1000).has_value()) << "over 16384 pixels a side";
  objc_release(reply);
  EXPECT_EQ(macos_standin::live_objects(), before) << "the reply released its heap block";
}

TEST(QuickLook, APreviewReplyHandsTheSameDataEachTimeItsBlockRuns) {
  const long before = macos_standin::live_objects();
  const char bytes[] = "\x89PNG";
  // The length of 4 leaves out the literal's closing zero byte.
  id data = send<id, const void*, NSUInteger>(send<id>(objc_getClass("NSData"), sel("alloc")),
                                              sel("initWithBytes:length:"), bytes, 4);
  platform::PreviewDataCreationBlock block = ^id(id, id*) {
    // Hands the caller a reference that the surrounding pool will drop, so the data is never given
    // away without one.
    return objc_autoreleaseReturnValue(objc_retain(data));
  };
  id reply = send<id, id, CGSize, platform::PreviewDataCreationBlock>(
      send<id>(objc_getClass("QLPreviewReply"), sel("alloc")),
      sel("initWithDataOfContentType:contentSize:dataCreationBlock:"), UTTypePNG, CGSize{1200, 800}, block);
  ASSERT_NE(reply, nil);
  const auto info = macos_standin::preview_reply_info(reply);
  EXPECT_EQ(info.content_type, "public.png");
  EXPECT_EQ(info.content_size.width, 1200);
  EXPECT_EQ(info.content_size.height, 800);

  // Each run of the block autoreleases a reference to data. This pool drops them before the live
  // objects are counted.
  void* pool = objc_autoreleasePoolPush();
  id error = nil;
  EXPECT_EQ(macos_standin::create_preview_data(reply, &error), data);
  EXPECT_EQ(macos_standin::create_preview_data(reply, &error), data);
  EXPECT_EQ(error, nil);
  objc_autoreleasePoolPop(pool);
  EXPECT_EQ(macos_standin::live_objects("NSMallocBlock"), 1) << "the reply keeps its own copy of the block";
  // The reply goes first and takes its copy of the block with it; the test's own reference to data
  // is the last one.
  objc_release(reply);
  objc_release(data);
  EXPECT_EQ(macos_standin::live_objects(), before);
}

}  // namespace
