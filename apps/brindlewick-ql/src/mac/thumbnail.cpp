// Thumbnail extension glue.
//
// Operational note. The bundle BrindleWickThumbnail.appex goes inside an app's
// Contents/PlugIns; the system registers it when that app is first opened
// (check with `pluginkit -m -v -p com.apple.quicklook.thumbnail`). Trigger it
// with `qlmanage -t -s 256 FILE` or by showing a folder of documents in Finder;
// `qlmanage -r cache` forgets thumbnails already made. Its messages reach the
// unified log: `log stream --predicate 'process == "brindlewick_ql_thumbnail"'`.
// It only runs signed, sandboxed and with the hardened runtime (see the README).

#include "mac/thumbnail.hpp"

#include <string>

#include "brindlewick_quicklook/thumbnail.hpp"
#include "kesto_brindlewick_format/try.hpp"
#include "mac/bridge.hpp"
#include "mac/geometry.hpp"
#include "mac/provider_class.hpp"

namespace brindlewick_ql::mac::thumbnail {
namespace {

using brindlewick_quicklook::QuickLookError;

const Selector sel_file_url{"fileURL"};
const Selector sel_minimum_size{"minimumSize"};
const Selector sel_maximum_size{"maximumSize"};
const Selector sel_scale{"scale"};
const Selector sel_reply{"replyWithContextSize:drawingBlock:"};

Size size_of(CGSize size) noexcept { return Size{size.width, size.height}; }

QuickLookError no_image() { return QuickLookError::preview_unreadable("unable to create a thumbnail image"); }

// An sRGB image over an immutable copy of straight-alpha RGBA pixels, rows top
// to bottom, used as produced: no conversion of format, alpha or colour.
std::expected<CFOwned<CGImageRef>, QuickLookError> make_image(const brindlewick_quicklook::Thumbnail& pixels) {
  if (!rgba_buffer_fits(pixels.width, pixels.height, pixels.pixels.size())) return std::unexpected(no_image());
  const CFOwned<CFDataRef> data(
      CFDataCreate(kCFAllocatorDefault, pixels.pixels.data(), static_cast<CFIndex>(pixels.pixels.size())));
  if (!data) internal_failure("the thumbnail's pixel data could not be made");
  const CFOwned<CGDataProviderRef> provider(CGDataProviderCreateWithCFData(data.get()));
  if (!provider) return std::unexpected(no_image());
  const CFOwned<CGColorSpaceRef> space(CGColorSpaceCreateWithName(kCGColorSpaceSRGB));
  if (!space) return std::unexpected(no_image());
  const std::size_t width = pixels.width;
  CFOwned<CGImageRef> image(CGImageCreate(width, pixels.height, 8, 32, 4 * width, space.get(),
                                          static_cast<CGBitmapInfo>(kCGImageAlphaLast), provider.get(), nullptr, true,
                                          kCGRenderingIntentDefault));
  if (!image) return std::unexpected(no_image());
  return image;  // it keeps its own references to the provider and the space
}

}  // namespace

std::expected<Object, QuickLookError> reply(id request) {
  const Object url = Object::retain(required(send<id>(request, sel_file_url.get()), "the request has no file URL"));
  const Size minimum = size_of(send<CGSize>(request, sel_minimum_size.get()));
  const Size maximum = size_of(send<CGSize>(request, sel_maximum_size.get()));
  const std::string path = BW_TRY(file_path(url.get()));
  const double s = thumbnail_scale(send<CGFloat>(request, sel_scale.get()));

  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::expected<CFOwned<CGImageRef>, QuickLookError> image =
      [&]() -> std::expected<CFOwned<CGImageRef>, QuickLookError> {
    const auto pixels = BW_TRY(brindlewick_quicklook::finder_thumbnail(path, maximum.width * s, maximum.height * s));
    width = pixels.width;
    height = pixels.height;
    return make_image(pixels);  // the pixel buffer is freed on leaving
  }();
  const CFOwned<CGImageRef> picture = BW_TRY(std::move(image));

  // Checked only now, so that a document without a preview or over budget says
  // so even when the size range is inverted.
  if (!size_range_ok(minimum, maximum)) return std::unexpected(QuickLookError::nothing_shown());
  const Size context = context_size(width, height, s, minimum, maximum);

  // The block owns the image through its captured copy of the owner `picture`,
  // for as long as the reply keeps the block; it may run many times or never.
  const Size points{static_cast<double>(width) / s, static_cast<double>(height) / s};
  const HeapBlock<DrawingBlock> draw(^BOOL(CGContextRef ctx) {
    const CGRect clip = CGContextGetClipBoundingBox(ctx);
    CGContextClearRect(ctx, clip);
    CGContextSetInterpolationQuality(ctx, kCGInterpolationHigh);
    const Rect rect = drawing_rect(Rect{clip.origin.x, clip.origin.y, clip.size.width, clip.size.height}, points);
    CGContextDrawImage(ctx, CGRect{{rect.x, rect.y}, {rect.width, rect.height}}, picture.get());
    return YES;
  });

  const id made =
      send<id>(required_class("QLThumbnailReply"), sel_reply.get(), CGSize{context.width, context.height}, draw.get());
  return Object::retain(required(made, "the thumbnail reply could not be made"));
}

void provide_thumbnail(id /*self*/, SEL /*cmd*/, id request, CompletionHandler handler) {
  complete(handler, [request] { return reply(request); });
}

Class ThumbnailProvider::objc_class() {
  static const Class registered = register_provider_class(ProviderClass{
      .name = CLASS_NAME,
      .superclass = "QLThumbnailProvider",
      .protocols = {"NSObject"},
      .selector = "provideThumbnailForFileRequest:completionHandler:",
      .implementation = reinterpret_cast<IMP>(&provide_thumbnail),
  });
  return registered;
}

}  // namespace brindlewick_ql::mac::thumbnail
