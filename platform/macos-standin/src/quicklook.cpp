// Quick Look: the provider base classes, the requests, the two replies, and
// drawing or reading a reply as Quick Look does.
#include "internal.hpp"

#include <algorithm>
#include <cmath>

namespace macos_standin::detail {
namespace {

/// The largest side, in pixels, of a context that a reply is drawn into (inclusive).
constexpr std::size_t MAX_CONTEXT_SIDE = 16384;

// What a request carries hangs on the object as its payload, which destroy() resets when the last
// reference goes. The url is one reference, taken in make_thumbnail_request and given back by the
// destructor.
struct ThumbnailRequestPayload : Payload {
  id url = nullptr;
  CGSize minimum{};
  CGSize maximum{};
  CGFloat scale = 1;
  ~ThumbnailRequestPayload() override { objc_release(url); }
};

// Holds one reference to the url, taken in make_preview_request.
struct PreviewRequestPayload : Payload {
  id url = nullptr;
  ~PreviewRequestPayload() override { objc_release(url); }
};

// The block is kept for as long as the reply lives, so a reply can be drawn more than once, at
// different scales.
struct ThumbnailReplyPayload : Payload {
  CGSize context_size{};
  const void* block = nullptr;  // one reference to a heap block
  ~ThumbnailReplyPayload() override { release_block(block); }
};

// Owns two references, the block and the content type, both taken in preview_reply_init.
struct PreviewReplyPayload : Payload {
  id content_type = nullptr;
  CGSize content_size{};
  const void* block = nullptr;  // one reference to a heap block
  ~PreviewReplyPayload() override {
    release_block(block);
    objc_release(content_type);
  }
};

// The injected fault is tested first, so even a sound request then answers null;
// preview_request_url obeys the same fault. The URL is lent, not retained: a caller that keeps it
// beyond the request must retain it.
id thumbnail_request_url(id self, SEL) {
  if (should_fail(Fault::FileURL)) return nullptr;
  auto* r = payload_of<ThumbnailRequestPayload>(self);
  return r != nullptr ? r->url : nullptr;
}

// A receiver without this payload answers a zero size.
CGSize thumbnail_request_minimum(id self, SEL) {
  auto* r = payload_of<ThumbnailRequestPayload>(self);
  return r != nullptr ? r->minimum : CGSize{};
}

CGSize thumbnail_request_maximum(id self, SEL) {
  auto* r = payload_of<ThumbnailRequestPayload>(self);
  return r != nullptr ? r->maximum : CGSize{};
}

// Without the payload the answer is 0, not the payload's default of 1; a scale of 0 gives no
// pixels in pixel_extent.
CGFloat thumbnail_request_scale(id self, SEL) {
  auto* r = payload_of<ThumbnailRequestPayload>(self);
  return r != nullptr ? r->scale : 0;
}

id preview_request_url(id self, SEL) {
  if (should_fail(Fault::FileURL)) return nullptr;
  auto* r = payload_of<PreviewRequestPayload>(self);
  return r != nullptr ? r->url : nullptr;
}

// A class method, so cls is the receiving class and a subclass gets an instance of itself. The new
// object's reference goes to the autorelease pool, so the caller must retain the reply to keep it
// past the pool's pop.
id thumbnail_reply_make(id cls, SEL, CGSize context_size, DrawingBlock block) {
  if (should_fail(Fault::ThumbnailReply)) return nullptr;
  id reply = allocate(static_cast<Class>(cls));
  auto payload = std::make_unique<ThumbnailReplyPayload>();
  payload->context_size = context_size;
  // A block literal may live in its creator's stack frame. The copy is what draw_reply can still
  // call after that frame has returned.
  payload->block = copy_block(reinterpret_cast<const void*>(block), false);
  reply->payload = std::move(payload);
  return objc_autorelease(reply);
}

id preview_reply_init(id self, SEL, id content_type, CGSize content_size, DataCreationBlock block) {
  if (self == nullptr) return nullptr;
  // fail_init releases self, so after a null answer the caller must not touch the pointer it sent
  // the message to.
  if (should_fail(Fault::QLPreviewReplyInit)) return fail_init(self);
  auto payload = std::make_unique<PreviewReplyPayload>();
  payload->content_type = objc_retain(content_type);
  payload->content_size = content_size;
  payload->block = copy_block(reinterpret_cast<const void*>(block), false);
  self->payload = std::move(payload);
  return self;
}

// The pixels that `points` at some scale cover: rounded up, except that a value
// within rounding noise of a whole number is that number.
std::optional<std::size_t> pixel_extent(CGFloat points) {
  // NaN, infinities, zero and negative sizes are turned away before the cast to an integer, which
  // is undefined for values that do not fit.
  if (!std::isfinite(points) || points <= 0) return std::nullopt;
  const double nearest = std::round(points);
  // 100 points at scale 1.1 multiply to 110.00000000000001, which counts as 110 where ceil alone
  // would give 111. 10.5 still becomes 11.
  const double pixels = std::fabs(points - nearest) < 1e-6 ? nearest : std::ceil(points);
  // A tiny size such as 1e-7 snaps to 0 above and is refused here.
  if (pixels < 1 || pixels > static_cast<double>(MAX_CONTEXT_SIDE)) return std::nullopt;
  return static_cast<std::size_t>(pixels);
}

}  // namespace

std::optional<Drawing> draw_reply(id reply, CGFloat scale, std::string* problem,
                                  std::array<std::uint8_t, 4> background) {
  // Returns nullopt, so each refusal is a single return statement. The text is dropped if the
  // caller passed no place for it, as draw_thumbnail does.
  auto say = [&](std::string text) {
    if (problem != nullptr) *problem = std::move(text);
    return std::nullopt;
  };
  auto* r = payload_of<ThumbnailReplyPayload>(reply);
  if (r == nullptr) return say("the reply is not a QLThumbnailReply");
  if (r->block == nullptr) return say("the reply has no drawing block");
  // The reply's size is in points: 128 by 96 at scale 2 makes a bitmap of 256 by 192 pixels.
  const auto width = pixel_extent(r->context_size.width * scale);
  const auto height = pixel_extent(r->context_size.height * scale);
  if (!width || !height) return say("the reply's context size gives no pixels, or too many, at this scale");

  CGContextRef context =
      CGBitmapContextCreate(nullptr, *width, *height, 8, *width * 4, nullptr, kCGImageAlphaPremultipliedLast);
  if (context == nullptr) return say("no bitmap context could be made");
  // A context Quick Look hands over need not be clear; the block clears what it draws on.
  auto* pixels = static_cast<std::uint8_t*>(CGBitmapContextGetData(context));
  // Rows were asked for at exactly four bytes a pixel, without padding, so the bitmap can be
  // filled as one run.
  for (std::size_t i = 0; i < *width * *height * 4; i += 4) std::copy(background.begin(), background.end(), pixels + i);
  // The block draws in points; this maps them to the pixels computed above.
  CGContextScaleCTM(context, scale, scale);
  auto block = reinterpret_cast<DrawingBlock>(const_cast<void*>(r->block));
  Drawing drawing;
  // A pool of its own frees what the block autoreleases before this returns, instead of leaving it
  // to the caller's pool.
  void* pool = objc_autoreleasePoolPush();
  drawing.answered = block(context);
  objc_autoreleasePoolPop(pool);
  // Taken while the context still exists, and whatever the block answered, so the caller sees both
  // the answer and the pixels.
  drawing.bitmap = bitmap_of(context);
  CFRelease(context);
  return drawing;
}

// Runs inside load(), after register_foundation, because every class here descends from the
// NSObject made there.
void register_quicklook() {
  Class root = classes().NSObject;
  make_framework_class("QLThumbnailProvider", root);
  make_framework_class("QLPreviewProvider", root);
  make_framework_protocol("QLPreviewingController");

  Class thumbnail_request = make_framework_class("QLFileThumbnailRequest", root);
  // In the type strings "@" is an object, ":" a selector, "d" a double and "@?" a block. The
  // result comes first, then the receiver and the selector, then the arguments.
  add_method(thumbnail_request, "fileURL", &thumbnail_request_url, "@@:");
  add_method(thumbnail_request, "minimumSize", &thumbnail_request_minimum, "{CGSize=dd}@:");
  add_method(thumbnail_request, "maximumSize", &thumbnail_request_maximum, "{CGSize=dd}@:");
  add_method(thumbnail_request, "scale", &thumbnail_request_scale, "d@:");

  Class preview_request = make_framework_class("QLFilePreviewRequest", root);
  add_method(preview_request, "fileURL", &preview_request_url, "@@:");

  Class thumbnail_reply = make_framework_class("QLThumbnailReply", root);
  add_class_method(thumbnail_reply, "replyWithContextSize:drawingBlock:", &thumbnail_reply_make, "@@:{CGSize=dd}@?");

  Class preview_reply = make_framework_class("QLPreviewReply", root);
  add_method(preview_reply, "initWithDataOfContentType:contentSize:dataCreationBlock:", &preview_reply_init,
             "@@:@{CGSize=dd}@?");
}

}  // namespace macos_standin::detail

namespace macos_standin {

using namespace detail;

// The caller owns the request returned, which is not autoreleased, and must release it. That in
// turn gives back the reference to file_url.
id make_thumbnail_request(id file_url, CGSize minimum, CGSize maximum, CGFloat scale) {
  id request = allocate(classes().QLFileThumbnailRequest);
  auto payload = std::make_unique<ThumbnailRequestPayload>();
  payload->url = objc_retain(file_url);
  payload->minimum = minimum;
  payload->maximum = maximum;
  payload->scale = scale;
  request->payload = std::move(payload);
  return request;
}

id make_preview_request(id file_url) {
  id request = allocate(classes().QLFilePreviewRequest);
  auto payload = std::make_unique<PreviewRequestPayload>();
  payload->url = objc_retain(file_url);
  request->payload = std::move(payload);
  return request;
}

CGSize thumbnail_context_size(id reply) {
  auto* r = payload_of<ThumbnailReplyPayload>(reply);
  return r != nullptr ? r->context_size : CGSize{};
}

std::optional<Drawing> draw_thumbnail(id reply, CGFloat scale, std::array<std::uint8_t, 4> background) {
  return draw_reply(reply, scale, nullptr, background);
}

// An object that is not a preview reply gives the default info. The content type is filled in only
// if the object given for it carries a TypePayload.
PreviewReplyInfo preview_reply_info(id reply) {
  PreviewReplyInfo info;
  if (auto* r = payload_of<PreviewReplyPayload>(reply)) {
    if (auto* type = payload_of<TypePayload>(r->content_type)) info.content_type = string_value(type->identifier);
    info.content_size = r->content_size;
  }
  return info;
}

// Without a payload or block the answer is null and error_slot is left untouched. Unlike
// draw_reply this opens no pool, since popping one here could free an autoreleased result before
// the caller sees it.
id create_preview_data(id reply, id* error_slot) {
  auto* r = payload_of<PreviewReplyPayload>(reply);
  if (r == nullptr || r->block == nullptr) return nullptr;
  auto block = reinterpret_cast<DataCreationBlock>(const_cast<void*>(r->block));
  return block(reply, error_slot);
}

}  // namespace macos_standin
