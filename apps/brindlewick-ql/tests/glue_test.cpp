// The providers through the stand-in: every way a request ends, what the
// replies draw and hand over, and that nothing a request made outlives it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>

#include "brindlewick_quicklook/error.hpp"
#include "mac/bridge.hpp"
#include "support.hpp"

namespace {

using namespace ql_test;
using brindlewick_ql::mac::guarded;
using brindlewick_ql::mac::ns_error;
using brindlewick_quicklook::FormatError;
using brindlewick_quicklook::QuickLookError;
using macos_standin::Fault;

// Calls the providers in-process and checks the answer, the reply's contents and the objects left
// alive. Failure tests walk tables: request_for builds a request for a kind of document, an
// optional fault makes one platform call fail, and expect_error compares the single answer with
// the row. A fault has to be set after the request is built and cleared before the next row.
// Drawing and preview tests run the reply's block themselves and compare pixels or bytes; the last
// tests exercise ns_error and guarded directly.
constexpr const char* DOMAIN_NAME = "org.brindlewick.quicklook";
constexpr std::uint64_t MIB = 1 << 20;

// The documents a failure row can ask for.
enum class Doc { Good, NoPreview, OverBudget, WrongFormat, Missing, NoUrl, WebUrl, EmptyPath };

// Requests refer to these documents by path, so a Files object has to outlive the requests made
// from it. Each failure test builds one set and shares it among its rows.
struct Files {
  bw_test::TempFile good{bw_test::Document().preview_blob(two_band_png(256, 128), 5).bytes()};
  bw_test::TempFile no_preview{bw_test::Document().no_preview().with_blob_region().bytes()};
  // A blob ending past the reader's data limit: over budget without reading it.
  bw_test::TempFile over_budget{bw_test::Document().preview_blob_ref(0, 17 * MIB).with_blob_region().bytes()};
  // The preview itself is good here, so only the format name can cause the refusal, and the
  // message has to quote it.
  bw_test::TempFile wrong_format{bw_test::Document().format("mossgrove2").preview_blob(two_band_png(2, 2)).bytes()};
};

Object request_for(Doc doc, const Files& files, bool preview, CGSize minimum = {0, 0}, CGSize maximum = {256, 256},
                   CGFloat scale = 1) {
  // Stays empty for Doc::NoUrl, which makes a request whose file URL is nil.
  Object url;
  switch (doc) {
    case Doc::Good: url = Object::adopt(macos_standin::make_file_url(files.good.path_bytes())); break;
    case Doc::NoPreview: url = Object::adopt(macos_standin::make_file_url(files.no_preview.path_bytes())); break;
    case Doc::OverBudget: url = Object::adopt(macos_standin::make_file_url(files.over_budget.path_bytes())); break;
    case Doc::WrongFormat: url = Object::adopt(macos_standin::make_file_url(files.wrong_format.path_bytes())); break;
    case Doc::Missing: url = Object::adopt(macos_standin::make_file_url("/nonexistent/bw-ql/doc.brindlewick")); break;
    case Doc::NoUrl: break;
    case Doc::WebUrl: url = Object::adopt(macos_standin::make_url("https://example.org/doc.brindlewick")); break;
    case Doc::EmptyPath: url = Object::adopt(macos_standin::make_url("file://")); break;
  }
  return Object::adopt(preview ? macos_standin::make_preview_request(url.get())
                               : macos_standin::make_thumbnail_request(url.get(), minimum, maximum, scale));
}

// The wording comes from strerror, so it follows the platform's text for ENOENT, whose number is
// 2.
const std::string MISSING = std::string("can't read the file: ") + std::strerror(ENOENT) + " (os error 2)";
// The one text Quick Look gets for any internal failure; what really went wrong goes to standard
// error.
const std::string INTERNAL = "can't read the file: internal preview error";
const std::string NO_PATH = "can't read the file: the request has no file path";
const std::string NO_IMAGE = "the embedded preview can't be read: unable to create a thumbnail image";

// An empty fault leaves the platform calls working, so the document or the size range must cause
// the failure. Rows without sizes get a minimum of 0 x 0 and a maximum of 256 x 256, a valid
// range.
struct FailureRow {
  const char* name;
  Doc doc;
  std::optional<Fault> fault;
  long code;
  std::string description;
  CGSize minimum{0, 0};
  CGSize maximum{256, 256};
};

// One request answered with an error: exactly one call, on the calling thread,
// nil reply, the error's domain, code, one userInfo entry and description.
void expect_error(const Answer& answer, const FailureRow& row) {
  EXPECT_EQ(answer.calls, 1);
  EXPECT_TRUE(answer.on_calling_thread);
  EXPECT_FALSE(answer.reply);
  // A failed assertion leaves only this helper, so the calling loop still pops its pool and checks
  // for leaks.
  ASSERT_TRUE(answer.error);
  const macos_standin::ErrorInfo info = macos_standin::error_info(answer.error.get());
  EXPECT_EQ(info.domain, DOMAIN_NAME);
  EXPECT_EQ(info.code, row.code);
  EXPECT_EQ(info.user_info_count, 1u);
  EXPECT_EQ(info.description, row.description);
}

class Thumbnail : public StandIn {};
class Preview : public StandIn {};

TEST_F(Thumbnail, EveryFailureIsAnsweredOnceWithItsCodeAndDescription) {
  const Files files;
  // Most rows with Doc::Good break one platform call each, in a request that would otherwise
  // succeed; the last of them break the size range instead. Minimum 300 x 300 with maximum 200 x
  // 400 is inverted in width alone, which is enough to refuse. NaN compares false with everything,
  // so it needs a row of its own.
  const FailureRow table[] = {
      {"no file URL", Doc::NoUrl, {}, 1, INTERNAL},
      {"file URL answers nil", Doc::Good, Fault::FileURL, 1, INTERNAL},
      {"URL without a file path", Doc::WebUrl, {}, 1, NO_PATH},
      {"path conversion refused", Doc::Good, Fault::FileSystemRepresentation, 1, NO_PATH},
      // An empty path is a path: the preview service is asked, and open(2) refuses it.
      {"empty file path", Doc::EmptyPath, {}, 1, MISSING},
      {"missing file", Doc::Missing, {}, 1, MISSING},
      {"over budget", Doc::OverBudget, {}, 2, "the file exceeds Finder's preview read budget"},
      {"no preview", Doc::NoPreview, {}, 3, "the file has no preview"},
      {"another format", Doc::WrongFormat, {}, 1, "not a BrindleWick file: format is `mossgrove2`"},
      {"no data provider", Doc::Good, Fault::CGDataProviderCreateWithCFData, 1, NO_IMAGE},
      {"no colour space", Doc::Good, Fault::CGColorSpaceCreateWithName, 1, NO_IMAGE},
      {"no image", Doc::Good, Fault::CGImageCreate, 1, NO_IMAGE},
      {"no pixel data object", Doc::Good, Fault::CFDataCreate, 1, INTERNAL},
      {"no heap block", Doc::Good, Fault::BlockCopy, 1, INTERNAL},
      {"no reply", Doc::Good, Fault::ThumbnailReply, 1, INTERNAL},
      {"maximum below minimum", Doc::Good, {}, 1, "the document shows nothing", {300, 300}, {200, 400}},
      {"NaN maximum", Doc::Good, {}, 1, "the document shows nothing", {0, 0}, {NAN, 256}},
      // The size range is checked only once the preview was read.
      {"no preview, inverted range", Doc::NoPreview, {}, 3, "the file has no preview", {300, 300}, {200, 400}},
      {"over budget, inverted range",
       Doc::OverBudget,
       {},
       2,
       "the file exceeds Finder's preview read budget",
       {300, 300},
       {200, 400}},
  };
  for (const FailureRow& row : table) {
    SCOPED_TRACE(row.name);
    // Counted after the shared files are made and before the row's request, so any difference at
    // the end was left by this row.
    const long live = macos_standin::live_objects();
    void* pool = objc_autoreleasePoolPush();
    {
      // The inner scope ends the request and the answer before the pool is popped and the objects
      // are counted; otherwise they would pass for leaks.
      const Object request = request_for(row.doc, files, false, row.minimum, row.maximum);
      // The fault is set after the request is built, so that building it cannot run into the
      // fault.
      if (row.fault) macos_standin::inject_fault(*row.fault);
      testing::internal::CaptureStderr();
      const Answer answer = ask_thumbnail(request.get());
      const std::string stderr_text = testing::internal::GetCapturedStderr();
      // Cleared before the answer is inspected, so that neither the checks nor the next row meet a
      // leftover fault.
      macos_standin::clear_faults();
      expect_error(answer, row);
      // Only an internal failure says anything on standard error, and never to Quick Look.
      EXPECT_EQ(stderr_text.empty(), row.description != INTERNAL) << stderr_text;
    }
    objc_autoreleasePoolPop(pool);
    EXPECT_EQ(macos_standin::live_objects(), live) << counts();
  }
}

TEST_F(Preview, EveryFailureIsAnsweredOnceWithItsCodeAndDescription) {
  const Files files;
  // Preview requests carry no size range, so there are no size rows. The faults are those of a
  // data reply: the data object, the heap block and the reply itself.
  const FailureRow table[] = {
      {"no file URL", Doc::NoUrl, {}, 1, INTERNAL},
      {"file URL answers nil", Doc::Good, Fault::FileURL, 1, INTERNAL},
      {"URL without a file path", Doc::WebUrl, {}, 1, NO_PATH},
      {"empty file path", Doc::EmptyPath, {}, 1, MISSING},
      {"missing file", Doc::Missing, {}, 1, MISSING},
      {"over budget", Doc::OverBudget, {}, 2, "the file exceeds Finder's preview read budget"},
      {"no preview", Doc::NoPreview, {}, 3, "the file has no preview"},
      {"another format", Doc::WrongFormat, {}, 1, "not a BrindleWick file: format is `mossgrove2`"},
      {"no data object", Doc::Good, Fault::NSDataInit, 1, INTERNAL},
      {"no heap block", Doc::Good, Fault::BlockCopy, 1, INTERNAL},
      {"no reply", Doc::Good, Fault::QLPreviewReplyInit, 1, INTERNAL},
  };
  for (const FailureRow& row : table) {
    SCOPED_TRACE(row.name);
    const long live = macos_standin::live_objects();
    void* pool = objc_autoreleasePoolPush();
    {
      const Object request = request_for(row.doc, files, true);
      if (row.fault) macos_standin::inject_fault(*row.fault);
      testing::internal::CaptureStderr();
      const Answer answer = ask_preview(request.get());
      const std::string stderr_text = testing::internal::GetCapturedStderr();
      macos_standin::clear_faults();
      expect_error(answer, row);
      // Both sides must agree: a missing file has to leave standard error empty, while a reply
      // that could not be made has to write something there.
      EXPECT_EQ(stderr_text.empty(), row.description != INTERNAL) << stderr_text;
    }
    objc_autoreleasePoolPop(pool);
    // The failure path must give back everything it had made up to the point where it stopped.
    EXPECT_EQ(macos_standin::live_objects(), live) << counts();
  }
}

TEST_F(Thumbnail, PathOf1023BytesConvertsAnd1024DoesNot) {
  // Long paths of short components, under a folder that does not exist: the
  // first is read (and not found), the second never gets a path at all.
  const auto path_of = [](std::size_t length) {
    std::string path = "/nonexistent-bw-ql";
    while (path.size() < length) path += path.size() % 64 == 0 ? '/' : 'p';
    return path;
  };
  const struct {
    std::size_t length;
    // With its closing NUL a path of 1023 bytes takes 1024, the PATH_MAX of macOS, and one of 1024
    // is a byte too long. MISSING shows that the file was really looked for; NO_PATH shows that
    // the request ended before that.
    std::string description;
  } table[] = {{1023, MISSING}, {1024, NO_PATH}, {4000, NO_PATH}};
  for (const auto& row : table) {
    const Object request = thumbnail_request(path_of(row.length), {0, 0}, {64, 64}, 1);
    const Answer answer = ask_thumbnail(request.get());
    ASSERT_TRUE(answer.error) << row.length;
    EXPECT_EQ(macos_standin::error_info(answer.error.get()).description, row.description) << row.length;
  }
}

TEST_F(Thumbnail, DrawsThePictureFittedAndCentredWithTheBandsClear) {
  // 256 x 128 into a 128 x 128 box at scale 1: 128 x 64 pixels, context
  // (128, 128), drawn at (0, 32, 128, 64): rows 32 to 95 from the top.
  const bw_test::TempFile doc(bw_test::Document().preview_blob(two_band_png(256, 128)).bytes());
  Answer answer;
  {
    const Object request = thumbnail_request(doc.path_bytes(), {128, 128}, {128, 128}, 1);
    answer = ask_thumbnail(request.get());
  }  // the reply is drawn after its request is gone, as Quick Look may
  ASSERT_EQ(answer.calls, 1);
  ASSERT_TRUE(answer.reply) << macos_standin::error_info(answer.error.get()).description.value_or("");
  EXPECT_FALSE(answer.error);
  // The picture is only 64 points high, but the minimum of 128 x 128 raises the context to the
  // full square.
  const CGSize context = macos_standin::thumbnail_context_size(answer.reply.get());
  EXPECT_EQ(context.width, 128);
  EXPECT_EQ(context.height, 128);

  // The block may run any number of times, and draws the same each time.
  for (int pass = 0; pass < 2; ++pass) {
    const std::optional<macos_standin::Drawing> drawn = macos_standin::draw_thumbnail(answer.reply.get(), 1);
    ASSERT_TRUE(drawn);
    EXPECT_EQ(drawn->answered, YES);
    const macos_standin::Bitmap& bitmap = drawn->bitmap;
    ASSERT_EQ(bitmap.width, 128u);
    ASSERT_EQ(bitmap.height, 128u);
    using Pixel = std::array<std::uint8_t, 4>;
    // At scale 1 each thumbnail pixel falls on one device pixel, so edges are sharp and colours
    // can be compared exactly.
    const Pixel clear{0, 0, 0, 0}, red{255, 0, 0, 255}, green{0, 255, 0, 255};
    // The first, middle and last columns show that the picture spans the whole width; rows 31, 32,
    // 95 and 96 pin both of its edges.
    for (std::size_t x : {0u, 64u, 127u}) {
      EXPECT_EQ(bitmap.at(x, 0), clear) << x;
      EXPECT_EQ(bitmap.at(x, 31), clear) << x;
      EXPECT_EQ(bitmap.at(x, 32), red) << x;  // the top of the picture at the top
      EXPECT_EQ(bitmap.at(x, 48), red) << x;
      EXPECT_EQ(bitmap.at(x, 80), green) << x;
      EXPECT_EQ(bitmap.at(x, 95), green) << x;
      EXPECT_EQ(bitmap.at(x, 96), clear) << x;
      EXPECT_EQ(bitmap.at(x, 127), clear) << x;
    }
  }
}

TEST_F(Thumbnail, DrawsStraightAlphaSmoothlyOverWhateverTheContextHeld) {
  // A half-transparent red band over an opaque green one, 256 x 128, as a
  // 128 x 64 pixel thumbnail in a (128, 128) context drawn at twice its size
  // into an opaque white bitmap: the block clears the bands above and below,
  // the image's straight alpha is premultiplied once, and the upscaling is
  // smooth (nearest-neighbour would give every pair of device rows alike).
  bw_test::PngImage picture;
  picture.width = 256;
  picture.height = 128;
  for (std::uint32_t y = 0; y < picture.height; ++y) {
    for (std::uint32_t x = 0; x < picture.width; ++x) {
      const bool top = y < picture.height / 2;
      // The colour is stored at full strength beside its alpha: the upper half is (255, 0, 0,
      // 128), not already multiplied to (128, 0, 0, 128).
      picture.rows.insert(picture.rows.end(),
                          {std::uint8_t(top ? 255 : 0), std::uint8_t(top ? 0 : 255), 0, std::uint8_t(top ? 128 : 255)});
    }
  }
  const bw_test::TempFile doc(bw_test::Document().preview_blob(picture.encode()).bytes());
  const Object request = thumbnail_request(doc.path_bytes(), {128, 128}, {128, 128}, 1);
  const Answer answer = ask_thumbnail(request.get());
  ASSERT_TRUE(answer.reply);
  // 128 points at scale 2 give 256 device pixels. The bitmap starts opaque white, so a band left
  // uncleared would read 255 rather than 0.
  const auto drawn = macos_standin::draw_thumbnail(answer.reply.get(), 2, {255, 255, 255, 255});
  ASSERT_TRUE(drawn);
  const macos_standin::Bitmap& bitmap = drawn->bitmap;
  ASSERT_EQ(bitmap.width, 256u);
  ASSERT_EQ(bitmap.height, 256u);
  using Pixel = std::array<std::uint8_t, 4>;
  const auto near = [](Pixel got, Pixel want) {
    for (std::size_t i = 0; i < 4; ++i) {
      // A difference of one step is allowed for rounding while resampling and multiplying by
      // alpha.
      if (std::abs(int{got[i]} - int{want[i]}) > 1) return false;
    }
    return true;
  };
  // At twice its size the picture is 128 rows high and starts at (256 - 128) / 2 = 64, so it
  // covers rows 64 to 191, and rows 63 and 192 must be clear.
  for (std::size_t x : {0u, 128u, 255u}) {
    EXPECT_EQ(bitmap.at(x, 0), (Pixel{0, 0, 0, 0})) << x;
    EXPECT_EQ(bitmap.at(x, 63), (Pixel{0, 0, 0, 0})) << x;
    // 255 x 128 / 255 is 128 in the red byte. Multiplying by alpha twice would give about 64, and
    // drawing over the uncleared white would leave alpha at 255.
    EXPECT_TRUE(near(bitmap.at(x, 80), {128, 0, 0, 128})) << x;
    EXPECT_TRUE(near(bitmap.at(x, 176), {0, 255, 0, 255})) << x;
    EXPECT_EQ(bitmap.at(x, 192), (Pixel{0, 0, 0, 0})) << x;
    EXPECT_EQ(bitmap.at(x, 255), (Pixel{0, 0, 0, 0})) << x;
  }
  bool smooth = false;
  // The picture begins at the even row 64, so each pair of rows from there would repeat one source
  // row without smoothing. A single pair that differs proves the interpolation.
  for (std::size_t y = 64; y < 192; y += 2) smooth = smooth || bitmap.at(128, y) != bitmap.at(128, y + 1);
  EXPECT_TRUE(smooth);
}

TEST_F(Thumbnail, RetinaScaleAsksForMorePixelsAndKeepsThePointSize) {
  // Maximum (256, 256) at scale 2: a 512 x 512 box, so a 1024 x 512 picture
  // becomes 512 x 256 pixels, (256, 128) points, and fills a 2x context.
  const bw_test::TempFile doc(bw_test::Document().preview_blob(two_band_png(1024, 512)).bytes());
  const Object request = thumbnail_request(doc.path_bytes(), {0, 0}, {256, 256}, 2);
  const Answer answer = ask_thumbnail(request.get());
  ASSERT_TRUE(answer.reply);
  const CGSize context = macos_standin::thumbnail_context_size(answer.reply.get());
  // 512 x 256 pixels divided by the scale of 2 are 256 x 128 points. With a minimum of zero
  // nothing enlarges the context, so there are no clear bands.
  EXPECT_EQ(context.width, 256);
  EXPECT_EQ(context.height, 128);
  const auto drawn = macos_standin::draw_thumbnail(answer.reply.get(), 2);
  ASSERT_TRUE(drawn);
  ASSERT_EQ(drawn->bitmap.width, 512u);
  ASSERT_EQ(drawn->bitmap.height, 256u);
  // Opaque opposite corners show that the picture reaches every edge of the context.
  EXPECT_EQ(drawn->bitmap.at(0, 0)[3], 255);
  EXPECT_EQ(drawn->bitmap.at(511, 255)[3], 255);
}

TEST_F(Preview, HandsOverTheStoredBytesAsPngOfThePictureSize) {
  const bw_test::PngBytes png = two_band_png(120, 80);
  const bw_test::TempFile doc(bw_test::Document().preview_blob(png, 7).gzip().bytes());
  Answer answer;
  {
    // The request is released at the end of this scope, so the reply has to carry all it needs by
    // itself.
    const Object request = preview_request(doc.path_bytes());
    answer = ask_preview(request.get());
  }
  ASSERT_EQ(answer.calls, 1);
  EXPECT_TRUE(answer.on_calling_thread);
  ASSERT_TRUE(answer.reply);
  EXPECT_FALSE(answer.error);
  const macos_standin::PreviewReplyInfo info = macos_standin::preview_reply_info(answer.reply.get());
  EXPECT_EQ(info.content_type, "public.png");
  // The content size is the pixel size of the stored picture, 120 x 80.
  EXPECT_EQ(info.content_size.width, 120);
  EXPECT_EQ(info.content_size.height, 80);

  // Invoked twice: the same object both times, the stored bytes unchanged, and
  // the error slot never written.
  const Object sentinel = Object::adopt(macos_standin::make_string("untouched"));
  // The slot only borrows the sentinel, so any write to it shows up as a different pointer below.
  id error_slot = sentinel.get();
  void* pool = objc_autoreleasePoolPush();
  const id first = macos_standin::create_preview_data(answer.reply.get(), &error_slot);
  const id second = macos_standin::create_preview_data(answer.reply.get(), &error_slot);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  // Each call hands out a reference of its own, autoreleased, so that the data
  // stays alive for the caller's pool even if the reply goes first; the block
  // keeps the one reference that remains.
  EXPECT_EQ(macos_standin::retain_count(first), 3);
  objc_autoreleasePoolPop(pool);
  // Popping the pool gives back the two autoreleased references, 3 - 2 = 1; the block's own
  // reference keeps the pointer valid for the checks that follow.
  EXPECT_EQ(macos_standin::retain_count(first), 1);
  EXPECT_EQ(error_slot, sentinel.get());
  const std::span<const std::uint8_t> bytes = macos_standin::data_value(first);
  EXPECT_TRUE(std::ranges::equal(bytes, png));
  // Running the block twice must not have made a second data object, nor may the request have left
  // one behind.
  EXPECT_EQ(macos_standin::live_objects("NSData"), 1);
}

TEST_F(Preview, ContentSizeIsThePixelSizeWhateverTheScale) {
  // This document carries its preview inline instead of in a blob, and the size is still reported
  // in full pixels, neither fitted nor divided.
  const bw_test::TempFile doc(bw_test::Document().preview_inline(two_band_png(1200, 800)).bytes());
  const Object request = preview_request(doc.path_bytes());
  const Answer answer = ask_preview(request.get());
  ASSERT_TRUE(answer.reply);
  const CGSize size = macos_standin::preview_reply_info(answer.reply.get()).content_size;
  EXPECT_EQ(size.width, 1200);
  EXPECT_EQ(size.height, 800);
}

class ErrorObject : public StandIn {};

TEST_F(ErrorObject, CarriesDomainCodeAndOneDescriptionEntry) {
  // A missing preview and an exceeded budget have codes of their own, 3 and 2, and the other kinds
  // here share 1. The last row has a two-byte UTF-8 character, which must come back unchanged
  // rather than as two separate characters.
  const struct {
    QuickLookError error;
    long code;
    std::string description;
  } table[] = {
      {QuickLookError::no_preview(), 3, "the file has no preview"},
      {QuickLookError::over_budget(), 2, "the file exceeds Finder's preview read budget"},
      {QuickLookError::format(FormatError::unpacked_too_large()), 1,
       QuickLookError::format(FormatError::unpacked_too_large()).message()},
      {QuickLookError::nothing_shown(), 1, "the document shows nothing"},
      {QuickLookError::read_failed("caf\xc3\xa9"), 1, "can't read the file: caf\xc3\xa9"},
  };
  for (const auto& row : table) {
    const Object error = ns_error(row.error);
    ASSERT_TRUE(error);
    // The caller owns the only reference: one more would be a leak, or a release still pending in
    // some pool.
    EXPECT_EQ(macos_standin::retain_count(error.get()), 1);
    const macos_standin::ErrorInfo info = macos_standin::error_info(error.get());
    EXPECT_EQ(info.domain, DOMAIN_NAME);
    EXPECT_EQ(info.code, row.code);
    EXPECT_EQ(info.user_info_count, 1u);
    EXPECT_EQ(info.description, row.description);
  }
}

TEST_F(ErrorObject, RequestIsAnsweredEvenWhenTheErrorCannotBeMadeWhole) {
  // Without a message string or a userInfo the error keeps its domain and code;
  // without an error object the handler still gets its one call, with nothing.
  const Files files;
  // skip is the number of matching calls let through before the fault strikes. Failing the first
  // string loses only the description, whereas letting that one pass and failing the second leaves
  // no error object at all.
  const struct {
    Fault fault;
    unsigned skip;
    bool error_made;
  } table[] = {{Fault::NSStringInit, 0, true},
               {Fault::NSDictionaryInit, 0, true},
               {Fault::NSStringInit, 1, false},
               {Fault::NSErrorInit, 0, false}};
  for (const auto& row : table) {
    SCOPED_TRACE(macos_standin::fault_name(row.fault));
    const Object request = request_for(Doc::NoPreview, files, true);
    // Set only after the request exists, so that building it cannot use up the fault or its skip
    // count.
    macos_standin::inject_fault(row.fault, row.skip);
    const Answer answer = ask_preview(request.get());
    macos_standin::clear_faults();
    EXPECT_EQ(answer.calls, 1);
    EXPECT_FALSE(answer.reply);
    ASSERT_EQ(static_cast<bool>(answer.error), row.error_made);
    if (answer.error) {
      const macos_standin::ErrorInfo info = macos_standin::error_info(answer.error.get());
      EXPECT_EQ(info.domain, DOMAIN_NAME);
      // The code survives without the description, so a missing preview can still be told from
      // other failures.
      EXPECT_EQ(info.code, 3);
      EXPECT_EQ(info.user_info_count, 0u);
    }
  }
}

TEST(Guarded, ContainsInternalFailuresAndPassesEverythingElse) {
  using Result = std::expected<Object, QuickLookError>;
  // An error that the builder returns, rather than throws, has to come through unchanged.
  const Result passed = guarded([]() -> Result { return std::unexpected(QuickLookError::no_preview()); });
  ASSERT_FALSE(passed);
  EXPECT_EQ(passed.error(), QuickLookError::no_preview());

  const struct {
    // std::function gives the different lambdas one type, so they fit in one table.
    std::function<Result()> builder;
    const char* said;
  } table[] = {
      {[]() -> Result { throw std::bad_alloc(); }, "std::bad_alloc"},
      {[]() -> Result { throw std::logic_error("decoder state broken"); }, "decoder state broken"},
      {[]() -> Result { brindlewick_ql::mac::internal_failure("class NSData is not available"); },
       "class NSData is not available"},
      {[]() -> Result { throw 7; }, "unknown internal failure"},
  };
  for (const auto& row : table) {
    testing::internal::CaptureStderr();
    // The rows throw a standard exception, an internal failure and a plain int, which no handler
    // for std::exception would catch; each must come back as a result, not escape.
    const Result result = guarded(row.builder);
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(result);
    // The result is the same for each row, and the row's own text is looked for only on standard
    // error.
    EXPECT_EQ(result.error(), QuickLookError::read_failed("internal preview error"));
    EXPECT_NE(said.find(row.said), std::string::npos) << said;
  }
}

}  // namespace
