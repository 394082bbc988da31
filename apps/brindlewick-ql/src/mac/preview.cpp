// Preview extension glue.
//
// Operational note. The bundle BrindleWickPreview.appex goes inside an app's
// Contents/PlugIns beside the thumbnail extension; the system registers it when
// that app is first opened (`pluginkit -m -v -p com.apple.quicklook.preview`).
// Trigger it with `qlmanage -p FILE` or the space bar in Finder. It needs macOS
// 12 or later: on macOS 11 there is no QLPreviewProvider and it stops at start
// with "class QLPreviewProvider could not be found". Messages reach the unified
// log: `log stream --predicate 'process == "brindlewick_ql_preview"'`.

#include "mac/preview.hpp"

#include <string>

#include "brindlewick_quicklook/decode.hpp"
#include "kesto_brindlewick_format/try.hpp"
#include "mac/bridge.hpp"
#include "mac/provider_class.hpp"

namespace brindlewick_ql::mac::preview {
namespace {

using brindlewick_quicklook::QuickLookError;

const Selector sel_file_url{"fileURL"};
const Selector sel_init_data{"initWithBytes:length:"};
const Selector sel_init_reply{"initWithDataOfContentType:contentSize:dataCreationBlock:"};

}  // namespace

std::expected<Object, QuickLookError> reply(id request) {
  const Object url = Object::retain(required(send<id>(request, sel_file_url.get()), "the request has no file URL"));
  const std::string path = BW_TRY(file_path(url.get()));

  CGSize content{};
  std::expected<Object, QuickLookError> data = [&]() -> std::expected<Object, QuickLookError> {
    const auto found = BW_TRY(brindlewick_quicklook::finder_preview(path));
    // The content size is the picture's pixel size, whatever the display's scale.
    content = CGSize{static_cast<CGFloat>(found.width), static_cast<CGFloat>(found.height)};
    // The one copy of the stored bytes; the preview's own buffer is freed on leaving.
    return make_object("NSData", sel_init_data.get(), static_cast<const void*>(found.png.data()),
                       static_cast<NSUInteger>(found.png.size()));
  }();

  // The block owns the data object through its captured copy of the owner and
  // hands out the same object each time; it never fails and never writes the
  // error slot, since every failure is settled before the reply exists.
  const Object bytes = BW_TRY(std::move(data));
  const HeapBlock<DataCreationBlock> create(^id(id /*reply_to_update*/, id* /*error*/) {
    return objc_autoreleaseReturnValue(objc_retain(bytes.get()));
  });

  return make_object("QLPreviewReply", sel_init_reply.get(), UTTypePNG, content, create.get());
}

void provide_preview(id /*self*/, SEL /*cmd*/, id request, CompletionHandler handler) {
  complete(handler, [request] { return reply(request); });
}

Class PreviewProvider::objc_class() {
  static const Class registered = register_provider_class(ProviderClass{
      .name = CLASS_NAME,
      .superclass = "QLPreviewProvider",
      .protocols = {"NSObject", "QLPreviewingController"},
      .selector = "providePreviewForFileRequest:completionHandler:",
      .implementation = reinterpret_cast<IMP>(&provide_preview),
  });
  return registered;
}

}  // namespace brindlewick_ql::mac::preview
