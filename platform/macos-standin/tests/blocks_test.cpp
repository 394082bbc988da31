// Blocks as the glue uses them: a heap copy owns what it captured (a C++ owner
// is copied with the block, copy meaning retain) and releases it when the last
// reference to the block goes.
#include <brindlewick_platform/platform.hpp>
#include <macos_standin/testing.hpp>

#include <gtest/gtest.h>

#include <utility>

#include "support.hpp"

namespace {

using standin_test::Retained;

// The string gains one reference when the stack block captures owner and another when block_copy
// moves the block to the heap. Leaving the inner scope drops the first two, so the string then
// lives through the heap block alone.
TEST(Blocks, AHeapCopyKeepsItsCapturedOwnerAliveUntilTheLastReleaseOfTheBlock) {
  const long before = macos_standin::live_objects();
  // Declared outside the inner scope so that the heap pointer outlives both the owner and the
  // stack block it was copied from.
  platform::ThumbnailDrawingBlock heap = nullptr;
  {
    Retained owner{macos_standin::make_string("captured")};
    platform::ThumbnailDrawingBlock stack = ^BOOL(CGContextRef) {
      return macos_standin::string_value(owner.get()) == "captured" ? YES : NO;
    };
    heap = platform::block_copy(stack);
    ASSERT_NE(heap, nullptr);
  }
  EXPECT_EQ(macos_standin::live_objects("NSString"), 1) << "the heap block holds the string";
  EXPECT_EQ(macos_standin::live_objects("NSMallocBlock"), 1);

  // The block now has two references, so it takes both releases below to free it and the string it
  // captured.
  EXPECT_EQ(platform::block_copy(heap), heap) << "copying a heap block takes a reference";
  EXPECT_EQ(heap(nullptr), YES);
  platform::block_release(heap);
  EXPECT_EQ(heap(nullptr), YES) << "one reference is left";
  platform::block_release(heap);
  EXPECT_EQ(macos_standin::live_objects(), before);
}

TEST(Blocks, GlobalBlocksAreNeverCopiedNorCounted) {
  platform::ThumbnailDrawingBlock global = ^BOOL(CGContextRef) {
    return NO;
  };
  // The block captures nothing, so it has no state to move to the heap: copying hands back the
  // same pointer and the release has nothing to free.
  EXPECT_EQ(platform::block_copy(global), global);
  platform::block_release(global);
  EXPECT_EQ(macos_standin::live_objects("NSMallocBlock"), 0);
}

TEST(Blocks, ABlockCapturedByABlockIsCopiedAndFreedWithIt) {
  const long before = macos_standin::live_objects();
  Retained owner{macos_standin::make_string("inner")};
  {
    Retained inner_owner = owner;
    void (^inner)(void) = ^{
      (void)inner_owner.get();
    };
    void (^outer)(void) = ^{
      inner();
    };
    auto copy = platform::block_copy(outer);
    // The four are owner, inner_owner, the capture in the stack inner, and the capture in the heap
    // inner that copying outer creates. Outer itself refers to inner and adds no reference of its
    // own to the string.
    EXPECT_EQ(macos_standin::retain_count(owner.get()), 4) << "ours, the stack inner's, and the heap inner's";
    copy();
    platform::block_release(copy);
  }
  EXPECT_EQ(macos_standin::retain_count(owner.get()), 1);
  // The string was made after the first count and owner still holds it, hence the one subtracted.
  EXPECT_EQ(macos_standin::live_objects() - 1, before);
}

}  // namespace
