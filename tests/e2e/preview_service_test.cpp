// The preview service on real files: every way a request ends, through all
// three entry points, with the exact message and no descriptor left open.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>

#include "brindlewick_format/stream.hpp"
#include "brindlewick_quicklook/decode.hpp"
#include "brindlewick_quicklook/lookup.hpp"
#include "brindlewick_quicklook/thumbnail.hpp"
#include "bw_test/document.hpp"
#include "bw_test/png.hpp"

namespace brindlewick_quicklook {
namespace {

namespace fs = std::filesystem;
using brindlewick_format::os_error_text;
using Kind = QuickLookError::Kind;

// The iterator holds a descriptor on /proc/self/fd while it walks, so the count includes its own.
// That extra one is there in every call, so two counts can be compared with each other, but one
// alone isn't the number of files the test has open.
std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// `rows` is the raw pixel data, top row first, without PNG filter bytes: a 3 x 2 RGBA picture
// takes 3 * 2 * 4 = 24 bytes. The bit depth stays at PngImage's default.
bw_test::PngBytes png_of(std::uint32_t width, std::uint32_t height, std::uint8_t color_type, bw_test::Bytes rows) {
  bw_test::PngImage image;
  image.width = width;
  image.height = height;
  image.color_type = color_type;
  image.rows = std::move(rows);
  return image.encode();
}

// A 3 x 2 RGBA picture with a translucent and a transparent pixel.
bw_test::PngBytes small_png() {
  // The pixels differ from one another, so a swapped channel or row would show. The own-size
  // thumbnail below is compared with these same 24 bytes; change both together.
  return png_of(3, 2, bw_test::PNG_RGBA, {255, 0,  0,  255, 0,   255, 0,   255, 0, 0, 255, 255,  //
                                          10,  20, 30, 128, 200, 200, 200, 255, 0, 0, 0,   0});
}

// For tests where the dimensions matter and the content doesn't. One byte per pixel; `width` is
// widened first so that the product isn't computed in 32 bits.
bw_test::PngBytes grey_png(std::uint32_t width, std::uint32_t height) {
  return png_of(width, height, bw_test::PNG_GREY, bw_test::Bytes(std::size_t{width} * height, 77));
}

// A folder of its own for names that must not exist or must be special files.
class Scratch {
public:
  // The process id keeps test processes running side by side apart. Two Scratch objects in one
  // process would share the folder, and the first one destroyed would empty it for the other, so a
  // test makes just one.
  Scratch() : path_(fs::temp_directory_path() / ("bw-e2e-" + std::to_string(::getpid()))) {
    fs::create_directories(path_);
  }
  // Symbolic links in the folder are removed themselves, not followed, so a link's target is left
  // to its own owner.
  ~Scratch() { fs::remove_all(path_); }
  // Only builds the path; nothing is created, which is what the missing-file cases rely on.
  [[nodiscard]] std::string operator/(std::string_view name) const { return (path_ / name).string(); }
  [[nodiscard]] std::string path() const { return path_.string(); }

private:
  fs::path path_;
};

// The three entry points, each reduced to its error (nullopt on success).
std::optional<QuickLookError> png_error(const std::string& path) {
  auto r = finder_png(path);
  return r ? std::nullopt : std::optional(r.error());
}
std::optional<QuickLookError> preview_error(const std::string& path) {
  auto r = finder_preview(path);
  return r ? std::nullopt : std::optional(r.error());
}
// The default 64 x 64 is a size that can be shown, so an error from a call without a size comes
// from the file and not from the request.
std::optional<QuickLookError> thumbnail_error(const std::string& path, double w = 64, double h = 64) {
  auto r = finder_thumbnail(path, w, h);
  return r ? std::nullopt : std::optional(r.error());
}

// One row of the table: `what` labels a failure in the test's output, and `message` is compared
// whole, not as a prefix.
struct LookupFailure {
  const char* what;
  std::string path;
  Kind kind;
  std::string message;
};

// A failure to find the preview must reach the caller in the same words whether it asked for the
// bytes, the preview or a thumbnail. The temporary files have to outlive the loop, since the rows
// hold just their paths.
TEST(PreviewService, LookupFailuresPassUnchangedThroughEveryEntryPoint) {
  Scratch scratch;
  const std::string fifo = scratch / "pipe.brindlewick";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  bw_test::TempFile document(bw_test::Document().preview_blob(small_png()).bytes());
  bw_test::TempFile empty(bw_test::Bytes{});
  bw_test::TempFile bare_png(small_png());
  bw_test::TempFile no_preview(bw_test::Document().no_preview().with_blob_region().bytes());
  bw_test::TempFile other_format(bw_test::Document().format("other").preview_blob(small_png()).bytes());
  bw_test::TempFile too_new(bw_test::Document().version(6).preview_blob(small_png()).bytes());
  bw_test::TempFile huge_blob(
      bw_test::Document().preview_blob_ref(0, (std::uint64_t{1} << 30) + 1).with_blob_region().bytes());
  // Offset 10 plus length 5 ends at 15, three bytes past the 12-byte region. Such a small
  // reference is a format error, whereas the huge one above counts as over budget.
  bw_test::TempFile past_region(bw_test::Document().preview_blob_ref(10, 5).blobs(bw_test::pattern(12)).bytes());

  const std::string not_regular = "can't read the file: not a regular file";
  const LookupFailure rows[] = {
      {"directory", scratch.path(), Kind::ReadFailed, not_regular},
      // O_NONBLOCK: the open returns at once although no writer exists.
      {"named pipe", fifo, Kind::ReadFailed, not_regular},
      {"device", "/dev/null", Kind::ReadFailed, not_regular},
      {"missing file", scratch / "missing.brindlewick", Kind::ReadFailed,
       "can't read the file: " + os_error_text(ENOENT)},
      {"empty path", "", Kind::ReadFailed, "can't read the file: " + os_error_text(ENOENT)},
      {"NUL in path", document.path_bytes() + std::string(1, '\0') + "x", Kind::ReadFailed,
       "can't read the file: " + os_error_text(EINVAL)},
      {"bare PNG", bare_png.path_bytes(), Kind::Format, "not a BrindleWick file: invalid blob marker"},
      {"no preview member", no_preview.path_bytes(), Kind::NoPreview, "the file has no preview"},
      {"other format", other_format.path_bytes(), Kind::Format, "not a BrindleWick file: format is `other`"},
      {"newer version", too_new.path_bytes(), Kind::Format,
       "file version 6 is newer than this BrindleWick supports (5)"},
      {"blob over 1 GiB in a small file", huge_blob.path_bytes(), Kind::OverBudget,
       "the file exceeds Finder's preview read budget"},
      {"blob past the region", past_region.path_bytes(), Kind::Format, "invalid image data for `preview`"},
  };
  for (const LookupFailure& row : rows) {
    SCOPED_TRACE(row.what);
    // Counted afresh for each row, so that a leaked descriptor is reported under the row that
    // leaked it.
    const std::size_t before = open_descriptors();
    // These two share a signature and fit in one list; thumbnail_error also takes a size, so it is
    // called separately below.
    for (auto entry : {png_error, preview_error}) {
      auto error = entry(row.path);
      ASSERT_TRUE(error);
      EXPECT_EQ(error->kind(), row.kind) << error->message();
      EXPECT_EQ(error->message(), row.message);
    }
    auto error = thumbnail_error(row.path);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(), row.message);
    EXPECT_EQ(open_descriptors(), before);
  }

  // The system's wording is its own; the number is ours to pin.
  EXPECT_TRUE(png_error(scratch / "missing")->message().ends_with(" (os error 2)"));
  EXPECT_TRUE(png_error("")->message().ends_with(" (os error 2)"));
  // What precedes the NUL names an existing document, so a path cut at the NUL would open and
  // succeed. 22 is EINVAL on Linux, as 2 above is ENOENT.
  EXPECT_TRUE(png_error(document.path_bytes() + '\0')->message().ends_with(" (os error 22)"));

  // An empty file is the reader's failure, shown in the reader's words alone.
  auto error = png_error(empty.path_bytes());
  ASSERT_TRUE(error);
  // Asserted, not just expected, because the next line dereferences format_error(), which belongs
  // to this kind of error.
  ASSERT_EQ(error->kind(), Kind::Format);
  EXPECT_EQ(error->message(), error->format_error()->message());
  EXPECT_TRUE(error->message().starts_with("not a BrindleWick file: incomplete preview data: ")) << error->message();
}

// Here the lookup succeeds and a later step fails: the stored bytes don't decode, the picture is
// too large, or the requested size leaves nothing to draw.
TEST(PreviewService, PreviewAndThumbnailFailures) {
  bw_test::PngBytes corrupt = small_png();
  corrupt[corrupt.size() / 2] ^= 0x40;  // a chunk whose checksum no longer matches
  bw_test::TempFile jpeg(
      bw_test::Document().preview_blob(bw_test::to_bytes("\xFF\xD8\xFF\xE0 JFIF, not a PNG")).bytes());
  bw_test::TempFile damaged(bw_test::Document().preview_blob(corrupt).bytes());
  // One pixel over the 2048 limit on a side and a single row high, so it is the width that is
  // refused, not the number of pixels.
  bw_test::TempFile too_wide(bw_test::Document().preview_blob(grey_png(2049, 1)).gzip().bytes());
  bw_test::TempFile fine(bw_test::Document().preview_blob(small_png()).bytes());

  for (const bw_test::TempFile* file : {&jpeg, &damaged}) {
    SCOPED_TRACE(file->path_bytes());
    EXPECT_FALSE(png_error(file->path_bytes())) << "the lookup never looks inside the preview";
    auto error = preview_error(file->path_bytes());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), Kind::PreviewUnreadable);
    EXPECT_TRUE(error->message().starts_with("the embedded preview can't be read: ")) << error->message();
    // A reason must follow the prefix. Its wording is the decoder's and is left open here.
    EXPECT_GT(error->message().size(), std::string_view("the embedded preview can't be read: ").size());
    // Compares two optionals, so this also fails if the thumbnail succeeds.
    EXPECT_EQ(thumbnail_error(file->path_bytes()), error);
  }

  const auto size_limit = QuickLookError::preview_unreadable("Image size exceeds limit");
  EXPECT_EQ(preview_error(too_wide.path_bytes()), size_limit);
  EXPECT_EQ(thumbnail_error(too_wide.path_bytes()), size_limit);
  EXPECT_EQ(size_limit.message(), "the embedded preview can't be read: Image size exceeds limit");

  const double nan = std::nan("");
  const double inf = HUGE_VAL;
  // A side below 1 holds no whole pixel, even when the other is large; NaN, infinity and negative
  // sides end the same way. The first element spells out std::pair because the type of the list is
  // deduced from it; the bare braces then convert to it.
  for (auto [w, h] : {std::pair{0.0, 0.0}, {0.5, 100.0}, {100.0, 0.99}, {nan, 64.0}, {inf, 64.0}, {64.0, -1.0}}) {
    SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
    auto error = thumbnail_error(fine.path_bytes(), w, h);
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, QuickLookError::nothing_shown());
    EXPECT_EQ(error->message(), "the document shows nothing");
  }
}

TEST(PreviewService, ReadsTheStoredPreviewWhereverItLies) {
  const bw_test::PngBytes png = small_png();
  Scratch scratch;
  bw_test::TempFile target(bw_test::Document().preview_blob(png, 1000).gzip().bytes());
  const std::string link = scratch / "link.brindlewick";
  // The check for a regular file has to judge what the link leads to, not the link itself.
  fs::create_symlink(target.path(), link);

  bw_test::TempFile plain(bw_test::Document().preview_blob(png, 7).garbage_after(bw_test::pattern(99)).bytes());
  bw_test::TempFile json_only(bw_test::Document().preview_inline(png).json_only().bytes());
  bw_test::TempFile gzip(bw_test::Document().preview_blob(png).gzip().bytes());
  // Longer than the budget, but the preview comes early: the budget is only
  // consulted when the reader fails.
  bw_test::TempFile long_file(
      bw_test::Document().preview_blob(png, 3).blobs(bw_test::pattern(READ_BUDGET + 5)).bytes());
  // Guards the case itself: if the file fitted the budget, reading it would prove nothing.
  ASSERT_GT(fs::file_size(long_file.path()), READ_BUDGET);

  for (const std::string& path :
       {link, plain.path_bytes(), json_only.path_bytes(), gzip.path_bytes(), long_file.path_bytes()}) {
    SCOPED_TRACE(path);
    const std::size_t before = open_descriptors();
    auto bytes = finder_png(path);
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(*bytes, png);

    auto preview = finder_preview(path);
    ASSERT_TRUE(preview) << preview.error();
    EXPECT_EQ(preview->png, png) << "the panel gets the stored bytes, not a re-encoding";
    EXPECT_EQ(preview->width, 3u);
    EXPECT_EQ(preview->height, 2u);

    // Exactly the picture's own size, so no resampling blurs the comparison of pixels below.
    auto thumbnail = finder_thumbnail(path, 3, 2);
    ASSERT_TRUE(thumbnail) << thumbnail.error();
    ASSERT_EQ(thumbnail->width, 3u);
    ASSERT_EQ(thumbnail->height, 2u);
    // At its own size the picture is only converted: translucent pixels keep their colours.
    EXPECT_EQ(thumbnail->pixels, (std::vector<std::uint8_t>{255, 0,  0,  255, 0,   255, 0,   255, 0, 0, 255, 255,  //
                                                            10,  20, 30, 128, 200, 200, 200, 255, 0, 0, 0,   0}));
    EXPECT_EQ(open_descriptors(), before);
  }

  // Small pictures are enlarged, keeping their proportions: 3 x 2 in 300 x 300 scales by min(100,
  // 150) = 100, giving 300 x 200.
  auto enlarged = finder_thumbnail(plain.path_bytes(), 300, 300);
  ASSERT_TRUE(enlarged) << enlarged.error();
  EXPECT_EQ(enlarged->width, 300u);
  EXPECT_EQ(enlarged->height, 200u);
  // Four bytes per pixel with no padding at the ends of rows.
  EXPECT_EQ(enlarged->pixels.size(), std::size_t{300} * 200 * 4);
}

TEST(PreviewService, ASizedThumbnailIsTheThumbnailWithThePreviewsOwnSize) {
  bw_test::TempFile document(bw_test::Document().preview_blob(grey_png(30, 20)).gzip().bytes());
  // One request that enlarges, one that shrinks and one at the picture's own size; the source size
  // must stay 30 x 20 in all three.
  for (auto [w, h] : {std::pair{300.0, 300.0}, {3.0, 3.0}, {30.0, 20.0}}) {
    SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
    auto sized = finder_sized_thumbnail(document.path_bytes(), w, h);
    ASSERT_TRUE(sized) << sized.error();
    EXPECT_EQ(sized->source_width, 30u);
    EXPECT_EQ(sized->source_height, 20u);
    auto plain = finder_thumbnail(document.path_bytes(), w, h);
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_EQ(sized->thumbnail.width, plain->width);
    EXPECT_EQ(sized->thumbnail.height, plain->height);
    EXPECT_EQ(sized->thumbnail.pixels, plain->pixels);
  }
  auto nothing = finder_sized_thumbnail(document.path_bytes(), 0.5, 64);
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error(), QuickLookError::nothing_shown());
}

// A document whose preview blob starts 16 MiB + 6 bytes in, so that a blob of READER_DATA_LIMIT
// bytes would end 6 bytes past the budget, cut or padded to `size` bytes.
bw_test::Bytes budget_document(std::size_t size, std::uint64_t blob_length = READER_DATA_LIMIT) {
  // Just under the JSON limit, so the text itself is accepted. Ten more bytes lie between its end
  // and the first blob byte, hence the start at 16 MiB + 6.
  const std::size_t json_size = READER_JSON_LIMIT - 4;
  bw_test::Document document;
  // Set before the text is measured below, because the reference is part of the JSON and its
  // digits count towards the length.
  document.preview_blob_ref(0, blob_length).with_blob_region();
  // The new body takes the place of the two-character one already counted in json_text(), and the
  // + 2 makes up for it, so the finished text is json_size bytes long.
  std::string body(json_size - document.json_text().size() + 2, 'b');
  body.front() = body.back() = '"';
  document.body(body);
  bw_test::Bytes bytes = document.content();
  // The fill becomes the preview's content. It needn't be a PNG, since finder_png returns the
  // bytes without decoding them.
  bytes.resize(size, 'p');
  return bytes;
}

TEST(PreviewService, AReaderFailingOnlyBecauseTheBudgetRanOutIsOverBudget) {
  const std::size_t before = open_descriptors();
  {
    // The blob needs six bytes more than the file has, and the reader has used up the whole budget
    // when it finds out. That combination is reported as over budget, although the file is short
    // too.
    bw_test::TempFile whole(budget_document(READ_BUDGET));
    EXPECT_EQ(png_error(whole.path_bytes()), QuickLookError::over_budget());
  }
  {
    // One byte short, the reader fails with budget left: the file itself is short.
    bw_test::TempFile short_by_one(budget_document(READ_BUDGET - 1));
    auto error = png_error(short_by_one.path_bytes());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), Kind::Format);
    EXPECT_EQ(error->message(), "invalid image data for `preview`");
  }
  {
    // The preview ends on the budget's last byte: the whole budget is spent, but the reader
    // succeeded, so the budget is never consulted.
    bw_test::TempFile exact(budget_document(READ_BUDGET, READER_DATA_LIMIT - 6));
    auto bytes = finder_png(exact.path_bytes());
    ASSERT_TRUE(bytes) << bytes.error();
    // Six bytes less cancels the six by which the blob starts late: 16 MiB + 6 + 16 MiB - 6 is the
    // 32 MiB budget exactly.
    EXPECT_EQ(*bytes, bw_test::Bytes(READER_DATA_LIMIT - 6, 'p'));
  }
  EXPECT_EQ(open_descriptors(), before);
}

}  // namespace
}  // namespace brindlewick_quicklook
