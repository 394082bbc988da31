#pragma once
// The preview extension: BWPreviewProvider answers the Quick Look panel with
// the document's embedded PNG preview, its stored bytes handed over unchanged.

#include <expected>

#include "brindlewick_quicklook/error.hpp"
#include "mac/object.hpp"

namespace brindlewick_ql::mac::preview {

/// Quick Look's completion handler of a preview request.
using CompletionHandler = platform::PreviewCompletionHandler;
/// Quick Look's data-creation block of a data-based preview reply.
using DataCreationBlock = platform::PreviewDataCreationBlock;

/// The type behind the Objective-C class BWPreviewProvider.
struct PreviewProvider {
  /// The class's name in the runtime.
  static constexpr const char* CLASS_NAME = "BWPreviewProvider";
  /// The registered class; the first call registers it (once per process).
  [[nodiscard]] static Class objc_class();
};

/// A QLPreviewReply for `request` (borrowed), one reference owned by the
/// caller, or why there is none.
[[nodiscard]] std::expected<Object, brindlewick_quicklook::QuickLookError> reply(id request);

/// The implementation of providePreviewForFileRequest:completionHandler:.
void provide_preview(id self, SEL cmd, id request, CompletionHandler handler);

}  // namespace brindlewick_ql::mac::preview
