// The one header through which the Quick Look glue reaches the platform.
//
// On macOS it brings in the SDK's C headers (the Objective-C runtime, Core
// Foundation, Core Graphics, the blocks runtime, the process arguments) and
// declares the few symbols of the Objective-C frameworks that pure C++ needs.
// Elsewhere it brings in the macOS stand-in of platform/macos-standin, which has
// the same C names, types and calling conventions. Code that includes this
// header needs no #ifdef of its own, and must be compiled with -fblocks (the
// brindlewick::platform target carries the flag).
#pragma once

#if defined(__APPLE__)

#include <Block.h>
#include <CoreFoundation/CoreFoundation.h>
#include <CoreGraphics/CoreGraphics.h>
#include <crt_externs.h>
#include <objc/NSObjCRuntime.h>
#include <objc/message.h>
#include <objc/runtime.h>

extern "C" {
// Foundation and UniformTypeIdentifiers are Objective-C headers; these are the
// plain symbols behind the names the glue uses.
int NSExtensionMain(int argc, char* argv[]);
extern id const NSLocalizedDescriptionKey;
extern id const UTTypePNG;

// Exported by libobjc for compiled Objective-C, not declared in its public headers.
id objc_retain(id obj);
void objc_release(id obj);
id objc_autorelease(id obj);
id objc_autoreleaseReturnValue(id obj);
id objc_retainAutoreleasedReturnValue(id obj);
void* objc_autoreleasePoolPush(void);
void objc_autoreleasePoolPop(void* context);
}

/// A string encoding constant, as Foundation defines it.
typedef NSUInteger NSStringEncoding;
/// UTF-8, Foundation's NSUTF8StringEncoding.
inline constexpr NSStringEncoding NSUTF8StringEncoding = 4;

#else

#include <macos_standin/frameworks.hpp>

#endif

#include <brindlewick_platform/send.hpp>

#if defined(__BLOCKS__)
namespace platform {

/// Quick Look's thumbnail drawing block: BOOL (^)(CGContextRef context).
using ThumbnailDrawingBlock = BOOL (^)(CGContextRef context);
/// Quick Look's preview data-creation block: NSData* (^)(QLPreviewReply*, NSError**).
using PreviewDataCreationBlock = id (^)(id reply_to_update, id* error);
/// The completion handler of a thumbnail request: void (^)(QLThumbnailReply*, NSError*).
using ThumbnailCompletionHandler = void (^)(id reply, id error);
/// The completion handler of a preview request: void (^)(QLPreviewReply*, NSError*).
using PreviewCompletionHandler = void (^)(id reply, id error);

/// Copies a block to the heap (or takes a reference to a heap block); null if the copy fails.
template <class Block>
[[nodiscard]] Block block_copy(Block block) {
  return reinterpret_cast<Block>(_Block_copy(reinterpret_cast<const void*>(block)));
}

/// Drops a reference to a heap block; the last one destroys what it captured.
template <class Block>
void block_release(Block block) {
  _Block_release(reinterpret_cast<const void*>(block));
}

}  // namespace platform
#endif
