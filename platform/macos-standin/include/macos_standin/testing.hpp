// What tests see of the stand-in beyond the platform's own surface: fault
// injection, live-object accounting, the choice of loaded framework classes,
// requests and views of replies, and the app-extension host run in-process.
#pragma once

#include <macos_standin/frameworks.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace macos_standin {

// ---- Fault injection ------------------------------------------------------

/// A creation call that a test can make answer nil, NULL or NO.
enum class Fault {
  FileURL,                         ///< -[QLFile*Request fileURL] answers nil
  FileSystemRepresentation,        ///< -[NSURL getFileSystemRepresentation:maxLength:] answers NO
  CFDataCreate,                    ///< CFDataCreate answers NULL
  CGDataProviderCreateWithCFData,  ///< answers NULL
  CGColorSpaceCreateWithName,      ///< answers NULL
  CGImageCreate,                   ///< answers NULL
  NSDataInit,                      ///< -[NSData initWithBytes:length:] answers nil
  NSStringInit,                    ///< -[NSString initWithBytes:length:encoding:] answers nil
  NSDictionaryInit,                ///< -[NSDictionary initWithObjects:forKeys:count:] answers nil
  NSErrorInit,                     ///< -[NSError initWithDomain:code:userInfo:] answers nil
  QLPreviewReplyInit,              ///< -[QLPreviewReply initWithDataOfContentType:...] answers nil
  ThumbnailReply,                  ///< +[QLThumbnailReply replyWithContextSize:drawingBlock:] answers nil
  BlockCopy,                       ///< _Block_copy answers NULL
};

/// Makes `count` calls of `fault`'s kind fail, after letting `skip` calls succeed.
/// Faults are process-wide, so a host serving on several threads sees them too.
void inject_fault(Fault fault, unsigned skip = 0, unsigned count = 1);
/// Cancels every pending fault.
void clear_faults();
/// The fault's name as BW_STANDIN_FAULTS spells it ("CGImageCreate", ...).
std::string_view fault_name(Fault fault);

// ---- Live-object accounting -------------------------------------------------

/// Every counted object alive now: instances of any class, Core Foundation values
/// (CFData, CGDataProvider, CGColorSpace, CGImage, CGContext) and heap blocks
/// (NSMallocBlock). Classes, selectors and framework constants are not counted.
long live_objects();
/// The live objects of one kind: a class name or one of the names above.
long live_objects(std::string_view kind);
/// Every kind with live objects, with its count.
std::map<std::string, long> live_object_counts();

// ---- Loaded frameworks ------------------------------------------------------

/// Which framework classes and protocols the runtime knows.
struct RuntimeOptions {
  /// Classes and protocols left out, by name ("QLPreviewProvider", "QLPreviewingController").
  std::vector<std::string> omit;
};

/// Unregisters every class and protocol, then loads the frameworks again without
/// those named in `options.omit`; done before first use from BW_STANDIN_OMIT (a
/// comma-separated list). Class pointers already handed out stay valid (their
/// memory is kept), but classes registered before the reset are no longer found by
/// name. Call it only while no request is in flight.
void reset_runtime(const RuntimeOptions& options = {});

// ---- Requests ---------------------------------------------------------------

/// A file URL for `path` (relative paths are taken from the working directory); +1.
[[nodiscard]] id make_file_url(std::string_view path);
/// A URL from its text, such as "https://example.org/a" or "file:///tmp/a%20b"; +1.
[[nodiscard]] id make_url(std::string_view text);
/// An NSString of UTF-8 bytes; +1.
[[nodiscard]] id make_string(std::string_view utf8);
/// A QLFileThumbnailRequest holding its own reference to `file_url` (which may be nil); +1.
[[nodiscard]] id make_thumbnail_request(id file_url, CGSize minimum, CGSize maximum, CGFloat scale);
/// A QLFilePreviewRequest holding its own reference to `file_url` (which may be nil); +1.
[[nodiscard]] id make_preview_request(id file_url);

// ---- Views of what the glue made ---------------------------------------------

/// The UTF-8 bytes of an NSString.
std::string string_value(id string);
/// The bytes of an NSData.
std::span<const std::uint8_t> data_value(id data);
/// The reference count of an object.
long retain_count(id object);

/// What an NSError holds.
struct ErrorInfo {
  std::string domain;
  NSInteger code = 0;
  std::size_t user_info_count = 0;       ///< entries of its userInfo (0 without one)
  std::optional<std::string> description;  ///< userInfo[NSLocalizedDescriptionKey], if a string
};
/// What an NSError holds.
ErrorInfo error_info(id error);

/// A bitmap context's pixels: premultiplied RGBA, row 0 at the top.
struct Bitmap {
  std::size_t width = 0;
  std::size_t height = 0;
  std::vector<std::uint8_t> rgba;
  /// The four samples of pixel (x, y), y counted from the top row.
  std::array<std::uint8_t, 4> at(std::size_t x, std::size_t y) const {
    const std::size_t i = (y * width + x) * 4;
    return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
  }
};
/// A copy of a bitmap context's pixels.
Bitmap bitmap_of(CGContextRef context);
/// The same pixels with straight (unpremultiplied) alpha, as a PNG stores them.
std::vector<std::uint8_t> straight_rgba(const Bitmap& bitmap);

/// The context size a QLThumbnailReply was made with.
CGSize thumbnail_context_size(id reply);
/// What drawing a thumbnail reply gave.
struct Drawing {
  BOOL answered = NO;  ///< the drawing block's answer
  Bitmap bitmap;       ///< the context after the block ran
};
/// Draws a thumbnail reply as Quick Look does: a bitmap context of the context size
/// times `scale` (rounded up), scaled by `scale`, filled with `background`
/// (premultiplied RGBA; clear by default), then the drawing block. Nullopt if the
/// size gives no pixels or more than 16384 on a side.
std::optional<Drawing> draw_thumbnail(id reply, CGFloat scale, std::array<std::uint8_t, 4> background = {});

/// What a QLPreviewReply was made with.
struct PreviewReplyInfo {
  std::string content_type;  ///< the UTType's identifier, "public.png"
  CGSize content_size{};
};
/// What a QLPreviewReply was made with.
PreviewReplyInfo preview_reply_info(id reply);
/// Invokes the reply's data-creation block as Quick Look does, with the reply and
/// `error_slot`; the block's result is returned as is (autoreleased, not owned).
id create_preview_data(id reply, id* error_slot);

// ---- The app-extension host ---------------------------------------------------

/// The host's usage text (what --help prints).
std::string_view host_usage();
/// Serves the requests of `arguments` (the command line after the executable's
/// name) as NSExtensionMain does, for the bundle around `executable`, which must be
/// NAME.appex/Contents/MacOS/EXECUTABLE. Writes what NSExtensionMain would print to
/// `out` and `err`, and returns the exit status.
int run_host(const std::filesystem::path& executable, std::span<const std::string> arguments, std::ostream& out,
             std::ostream& err);

}  // namespace macos_standin
