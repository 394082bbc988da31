#pragma once
// The thumbnail extension: BWThumbnailProvider answers Finder's thumbnail
// requests with a drawing reply that paints the embedded preview, fitted and
// resampled by the preview service, aspect-fitted and centred.

#include <expected>

#include "brindlewick_quicklook/error.hpp"
#include "mac/object.hpp"

namespace brindlewick_ql::mac::thumbnail {

/// Quick Look's completion handler of a thumbnail request.
using CompletionHandler = platform::ThumbnailCompletionHandler;
/// Quick Look's drawing block of a thumbnail reply.
using DrawingBlock = platform::ThumbnailDrawingBlock;

/// The type behind the Objective-C class BWThumbnailProvider.
struct ThumbnailProvider {
  /// The class's name in the runtime.
  static constexpr const char* CLASS_NAME = "BWThumbnailProvider";
  /// The registered class; the first call registers it (once per process).
  [[nodiscard]] static Class objc_class();
};

/// A QLThumbnailReply for `request` (borrowed), one reference owned by the
/// caller, or why there is none.
[[nodiscard]] std::expected<Object, brindlewick_quicklook::QuickLookError> reply(id request);

/// The implementation of provideThumbnailForFileRequest:completionHandler:.
void provide_thumbnail(id self, SEL cmd, id request, CompletionHandler handler);

}  // namespace brindlewick_ql::mac::thumbnail
