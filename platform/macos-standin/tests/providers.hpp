// Provider classes written the way the extensions write theirs, for driving the
// host: a thumbnail provider that paints a red picture over the clip box, a
// preview provider that hands over a few bytes, and two that break the
// completion protocol. A file whose name starts with "fail" gets an error reply.
#pragma once

#include <brindlewick_platform/platform.hpp>
#include <macos_standin/testing.hpp>

#include <cstring>
#include <string>
#include <string_view>

#include "support.hpp"

namespace standin_test {

inline id make_error(NSInteger code, std::string_view message) {
  id text = send<id, const void*, NSUInteger, NSStringEncoding>(
      alloc("NSString"), sel("initWithBytes:length:encoding:"), message.data(), message.size(), NSUTF8StringEncoding);
  const id objects[] = {text};
  const id keys[] = {NSLocalizedDescriptionKey};
  id info = send<id, const id*, const id*, NSUInteger>(alloc("NSDictionary"), sel("initWithObjects:forKeys:count:"),
                                                       objects, keys, 1);
  objc_release(text);
  id domain = macos_standin::make_string("org.brindlewick.quicklook");
  id error = send<id, id, NSInteger, id>(alloc("NSError"), sel("initWithDomain:code:userInfo:"), domain, code, info);
  objc_release(domain);
  objc_release(info);
  return error;
}

// The request's file name, or empty when its URL has no path.
inline std::string file_name(id request) {
  char path[1024] = {};
  id url = send<id>(request, sel("fileURL"));
  if (!send<BOOL, char*, NSUInteger>(url, sel("getFileSystemRepresentation:maxLength:"), path, sizeof path)) return {};
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

// Answers with an error when the file's name starts with "fail"; true if it did.
template <class Handler>
bool answered_with_error(id request, Handler handler) {
  if (!file_name(request).starts_with("fail")) return false;
  id error = make_error(3, "the file has no preview");
  handler(nil, error);
  objc_release(error);
  return true;
}

inline void provide_thumbnail(id, SEL, id request, platform::ThumbnailCompletionHandler handler) {
  if (answered_with_error(request, handler)) return;
  const UInt8 red[4] = {255, 0, 0, 255};
  RetainedCF image{one_pixel_image(red)};
  platform::ThumbnailDrawingBlock block = platform::block_copy(^BOOL(CGContextRef context) {
    const CGRect clip = CGContextGetClipBoundingBox(context);
    CGContextClearRect(context, clip);
    CGContextDrawImage(context, clip, image.image());
    return YES;
  });
  id reply = objc_retain(send<id, CGSize, platform::ThumbnailDrawingBlock>(
      objc_getClass("QLThumbnailReply"), sel("replyWithContextSize:drawingBlock:"),
      send<CGSize>(request, sel("maximumSize")), block));
  platform::block_release(block);
  handler(reply, nil);
  objc_release(reply);
}

inline void provide_preview(id, SEL, id request, platform::PreviewCompletionHandler handler) {
  if (answered_with_error(request, handler)) return;
  const std::string bytes = "preview of " + file_name(request);
  Retained data{
      send<id, const void*, NSUInteger>(alloc("NSData"), sel("initWithBytes:length:"), bytes.data(), bytes.size())};
  platform::PreviewDataCreationBlock block = platform::block_copy(^id(id, id*) {
    return objc_autoreleaseReturnValue(objc_retain(data.get()));
  });
  id reply = send<id, id, CGSize, platform::PreviewDataCreationBlock>(
      alloc("QLPreviewReply"), sel("initWithDataOfContentType:contentSize:dataCreationBlock:"), UTTypePNG,
      CGSize{1200, 800}, block);
  platform::block_release(block);
  handler(reply, nil);
  objc_release(reply);
}

inline void provide_nothing(id, SEL, id, platform::ThumbnailCompletionHandler) {}

inline void provide_twice(id, SEL, id, platform::ThumbnailCompletionHandler handler) {
  id error = make_error(1, "once");
  handler(nil, error);
  handler(nil, error);
  objc_release(error);
}

/// Registers a provider class once; later calls return it.
inline Class provider_class(const char* name, const char* superclass,
                            void (*implementation)(id, SEL, id, void (^)(id, id))) {
  if (Class existing = objc_getClass(name)) return existing;
  Class cls = objc_allocateClassPair(objc_getClass(superclass), name, 0);
  const bool preview = std::string_view{superclass} == "QLPreviewProvider";
  class_addMethod(cls,
                  sel(preview ? "providePreviewForFileRequest:completionHandler:"
                              : "provideThumbnailForFileRequest:completionHandler:"),
                  reinterpret_cast<IMP>(implementation), "v@:@@?");
  objc_registerClassPair(cls);
  return cls;
}

/// The test classes: BWHostThumbnail, BWHostPreview, BWHostSilent, BWHostTwice.
inline void register_providers() {
  provider_class("BWHostThumbnail", "QLThumbnailProvider", &provide_thumbnail);
  provider_class("BWHostPreview", "QLPreviewProvider", &provide_preview);
  provider_class("BWHostSilent", "QLThumbnailProvider", &provide_nothing);
  provider_class("BWHostTwice", "QLThumbnailProvider", &provide_twice);
}

}  // namespace standin_test
