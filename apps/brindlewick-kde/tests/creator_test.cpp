// The creator as the thumbnail worker calls it, in this process: the request's
// URL and size in, the service's thumbnail out as a straight-alpha QImage, and
// failure without a picture for every error.

#include <gtest/gtest.h>

#include <QUrl>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "brindlewick_quicklook/thumbnail.hpp"
#include "bw_test/document.hpp"
#include "bw_test/png.hpp"
#include "creator.hpp"

namespace {

namespace ql = brindlewick_quicklook;
using brindlewick_kde::to_qimage;

// The image's pixels as the bytes R, G, B, A, rows without padding.
std::vector<std::uint8_t> rgba_bytes(const QImage& image) {
  std::vector<std::uint8_t> bytes;
  for (int y = 0; y < image.height(); ++y) {
    const auto* row = image.constScanLine(y);
    // Exactly width * 4 bytes are taken from each scan line, so a longer stride does not show in
    // the result. The format is not checked here: the caller must pass an image with four bytes
    // per pixel, or the read would cover the wrong length.
    bytes.insert(bytes.end(), row, row + static_cast<std::size_t>(image.width()) * 4);
  }
  return bytes;
}

TEST(ToQImage, KeepsStraightAlphaBytesUnchanged) {
  // Transparent with colour, translucent, and opaque pixels: a premultiplied
  // format would change the first two.
  const ql::Thumbnail thumbnail{
      {200, 100, 50, 0, 255, 128, 0, 1, 10, 20, 30, 128, 1, 2, 3, 255, 90, 91, 92, 200, 0, 0, 0, 0}, 3, 2};
  // Six pixels of four bytes make the 24 bytes that 3 x 2 asks for, so the size check in to_qimage
  // lets them through.
  const QImage image = to_qimage(thumbnail);
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.format(), QImage::Format_RGBA8888);
  EXPECT_EQ(image.width(), 3);
  EXPECT_EQ(image.height(), 2);
  EXPECT_EQ(rgba_bytes(image), thumbnail.pixels);
  // Column 2 of row 0 is the third group of four bytes. Reading it as a colour shows that the
  // format label fits the byte order, which the raw comparison above can't tell.
  EXPECT_EQ(image.pixelColor(2, 0), QColor(10, 20, 30, 128));
  // At alpha 1 a premultiplied channel could hold just 0 or 1, so the green of 128 would be lost.
  EXPECT_EQ(image.pixelColor(1, 0), QColor(255, 128, 0, 1));
}

TEST(ToQImage, CopiesRowsOfEveryWidthAndOwnsItsPixels) {
  // Widths whose rows are not a multiple of 8 or 16 bytes, and a full-size side.
  for (const std::uint32_t width : {1u, 3u, 5u, 17u, 2048u}) {
    SCOPED_TRACE(width);
    // Three rows of width * 4 bytes each: width 17 gives rows of 68 bytes and 204 in all. The last
    // check of this loop relies on the pattern holding at least one byte that is not zero.
    ql::Thumbnail thumbnail{bw_test::pattern(std::size_t{width} * 3 * 4, static_cast<std::uint8_t>(width)), width, 3};
    const QImage image = to_qimage(thumbnail);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(rgba_bytes(image), thumbnail.pixels);
    // The source is wiped after the conversion. An image that merely wrapped the buffer would turn
    // to zeros with it and compare equal below.
    std::memset(thumbnail.pixels.data(), 0, thumbnail.pixels.size());
    EXPECT_NE(rgba_bytes(image), thumbnail.pixels) << "the image shares the thumbnail's buffer";
  }
}

TEST(ToQImage, RefusesPixelsThatDoNotMatchTheSize) {
  // 2 x 2 needs 16 bytes, so 15 and 17 miss by one on either side. With width 0 the byte count
  // does match, 0 against 0, so those two cases depend on the separate check for zero sides.
  const ql::Thumbnail cases[] = {
      {std::vector<std::uint8_t>(15), 2, 2},
      {std::vector<std::uint8_t>(17), 2, 2},
      {{}, 0, 0},
      {{}, 0, 5},
  };
  for (const auto& thumbnail : cases)
    EXPECT_TRUE(to_qimage(thumbnail).isNull()) << thumbnail.width << "x" << thumbnail.height;
}

// A w x h RGBA preview: a gradient, with a transparent top-left quarter and a
// translucent band, so that resampling and alpha both show.
std::vector<std::uint8_t> preview_png(std::uint32_t w, std::uint32_t h) {
  return bw_test::painted_png(w, h, bw_test::PNG_RGBA, [w, h](std::uint32_t x, std::uint32_t y) {
    // The clear quarter takes precedence over the translucent rows, and its pixels keep their
    // gradient colour under alpha 0.
    const bool clear = x < w / 2 && y < h / 2;
    // The gradient stops just short of 255: at x = 299 of 300 it gives 299 * 255 / 300 = 254, so
    // the cast to a byte loses nothing.
    return std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(x * 255 / w), static_cast<std::uint8_t>(y * 255 / h),
                                       200, static_cast<std::uint8_t>(clear ? 0 : (y % 7 == 3 ? 90 : 255))};
  });
}

// The width and height go into the request unchanged; the ratio is passed beside them and does not
// multiply them.
KIO::ThumbnailRequest request(const bw_test::TempFile& file, int width, int height, qreal dpr = 1) {
  return KIO::ThumbnailRequest(QUrl::fromLocalFile(QString::fromStdString(file.path_bytes())), QSize(width, height),
                               QStringLiteral("application/x-brindlewick"), dpr, 0);
}

TEST(Creator, AnswersWithTheServicesThumbnailForTheRequestedPixels) {
  const bw_test::TempFile plain(bw_test::Document().preview_blob(preview_png(300, 200), 5).bytes());
  const bw_test::TempFile gzip(bw_test::Document().preview_inline(preview_png(120, 90)).gzip().bytes());
  const bw_test::TempFile wide(bw_test::Document().preview_blob(preview_png(640, 40)).gzip().bytes());
  const bw_test::TempFile tall(bw_test::Document().preview_blob(preview_png(30, 500)).bytes());
  const bw_test::TempFile small(bw_test::Document().preview_blob(preview_png(16, 12)).bytes());
  // Expected sizes let one side of the preview touch the box and round the other to the nearest
  // pixel: 300 x 200 in 128 x 128 gives 200 * 128 / 300 = 85.3, so 85, and 30 x 500 gives 7.68, so
  // 8.
  const struct {
    const char* what;
    const bw_test::TempFile& file;
    int width, height;
    qreal dpr;
    int expect_width, expect_height;
  } cases[] = {
      {"plain, reduced", plain, 128, 128, 1, 128, 85},
      {"gzip, inline preview", gzip, 256, 256, 1, 256, 192},
      {"wide", wide, 256, 256, 1, 256, 16},
      {"tall", tall, 128, 128, 1, 8, 128},
      {"device pixel ratio 2: the size is in pixels already", plain, 512, 512, 2, 512, 341},
      {"small preview enlarged", small, 64, 64, 1, 64, 48},
      {"box that is not square", plain, 90, 300, 1, 90, 60},
  };
  // One creator answers every case in turn, so anything it carried over from an earlier request
  // would show in a later one.
  brindlewick_kde::Creator creator(nullptr, {});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto result = creator.create(request(c.file, c.width, c.height, c.dpr));
    ASSERT_TRUE(result.isValid());
    const QImage image = result.image();
    EXPECT_EQ(image.format(), QImage::Format_RGBA8888);
    EXPECT_EQ(image.size(), QSize(c.expect_width, c.expect_height));
    // The service is asked directly with the same box and no ratio. In the case with ratio 2 this
    // pins the answer to 512 x 341; a creator that multiplied again would ask for a box of 1024.
    const auto expected = ql::finder_thumbnail(c.file.path_bytes(), c.width, c.height);
    ASSERT_TRUE(expected.has_value());
    EXPECT_EQ(rgba_bytes(image), expected->pixels);
  }
}

TEST(Creator, FailsWithoutAPictureForEveryError) {
  bw_test::TempFile no_preview(bw_test::Document().no_preview().with_blob_region().bytes());
  bw_test::TempFile bad_png(bw_test::Document().preview_blob(bw_test::truncated(preview_png(40, 40), 60)).bytes());
  bw_test::TempFile not_png(bw_test::Document().preview_blob(bw_test::to_bytes("GIF89a, not a PNG")).bytes());
  bw_test::TempFile over_budget(
      bw_test::Document().preview_blob_ref(0, (std::uint64_t{1} << 30) + 1).with_blob_region().bytes());
  bw_test::TempFile not_ours(bw_test::to_bytes("{\"format\":\"other\"}"));
  // A valid document, so that the two box cases can fail through the box alone. Its path also
  // yields the missing file, by a suffix, and the folder, by its parent.
  bw_test::TempFile good(bw_test::Document().preview_blob(preview_png(40, 40)).bytes());
  const QString mime = QStringLiteral("application/x-brindlewick");
  const auto local = [](const bw_test::TempFile& file) {
    return QUrl::fromLocalFile(QString::fromStdString(file.path_bytes()));
  };
  // The remote URL is turned down by the creator's own check for local files; the other cases go
  // on to the service.
  const struct {
    const char* what;
    QUrl url;
    QSize size;
  } cases[] = {
      {"no preview", local(no_preview), {128, 128}},
      {"truncated PNG", local(bad_png), {128, 128}},
      {"not a PNG", local(not_png), {128, 128}},
      {"over the read budget", local(over_budget), {128, 128}},
      {"another format", local(not_ours), {128, 128}},
      {"missing file", QUrl::fromLocalFile(local(good).toLocalFile() + ".gone"), {128, 128}},
      {"a folder", QUrl::fromLocalFile(QString::fromStdString(good.path().parent_path().string())), {128, 128}},
      {"remote URL", QUrl(QStringLiteral("smb://host/share/a.brindlewick")), {128, 128}},
      {"empty box", local(good), {0, 0}},
      {"invalid box", local(good), {-1, 128}},
  };
  brindlewick_kde::Creator creator(nullptr, {});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto result = creator.create(KIO::ThumbnailRequest(c.url, c.size, mime, 1, 0));
    // Validity and picture are checked separately, because a failed answer must not carry an image
    // either.
    EXPECT_FALSE(result.isValid());
    EXPECT_TRUE(result.image().isNull());
  }
  // The same creator still answers afterwards.
  EXPECT_TRUE(creator.create(KIO::ThumbnailRequest(local(good), {64, 64}, mime, 1, 0)).isValid());
}

}  // namespace
