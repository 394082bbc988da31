/*
 * Builds documents around generated PNG previews, writes them to temporary files and checks what
 * examine_document reports for each path. The successful cases compare the picture's header fields
 * and the document's compression, storage, format and version with the values used to build them.
 * The failing cases run finder_preview on the same path and require equal errors, so a change to
 * the checks in one function has to keep the other in step.
 */
#include "brindlewick_quicklook/examine.hpp"

#include <gtest/gtest.h>

#include "brindlewick_quicklook/decode.hpp"
#include "bw_test/document.hpp"
#include "bw_test/png.hpp"

namespace brindlewick_quicklook {
namespace {

using brindlewick_format::Compression;
using brindlewick_format::Storage;
using bw_test::Document;
using bw_test::TempFile;

TEST(ExamineDocument, ReadsThePngHeaderOfEveryColourTypeDepthAndInterlacing) {
  struct Case {
    std::uint8_t colour_type;
    std::uint8_t bit_depth;
    std::uint8_t interlace;
    std::string_view name;
  };
  // Covers the five PNG colour types, with both interlacing settings and depths from 1 to 16 bits.
  const Case cases[] = {
      {bw_test::PNG_GREY, 1, 0, "greyscale"},
      {bw_test::PNG_GREY, 16, 1, "greyscale"},
      {bw_test::PNG_RGB, 8, 1, "truecolour"},
      {bw_test::PNG_PALETTE, 4, 0, "indexed-colour"},
      {bw_test::PNG_GREY_ALPHA, 8, 0, "greyscale-alpha"},
      {bw_test::PNG_RGBA, 16, 0, "truecolour-alpha"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.bit_depth));
    // The sides differ, so a swapped width and height would show. At 1 bit a row of 13 pixels also
    // ends inside its second byte.
    bw_test::PngImage image = bw_test::png_image(13, 7, c.bit_depth, c.colour_type);
    image.interlace = c.interlace;
    // An indexed picture without PLTE fails to decode. These six bytes make two RGB entries.
    if (c.colour_type == bw_test::PNG_PALETTE) image.palette = {1, 2, 3, 4, 5, 6};
    const auto png = image.encode();
    const TempFile file(Document().preview_blob(png, 3).gzip().bytes());
    auto examination = examine_document(file.path_bytes());
    ASSERT_TRUE(examination) << examination.error().message();
    EXPECT_EQ(examination->width, 13u);
    EXPECT_EQ(examination->height, 7u);
    EXPECT_EQ(examination->colour_type, c.colour_type);
    EXPECT_EQ(colour_type_name(examination->colour_type), c.name);
    EXPECT_EQ(examination->bit_depth, c.bit_depth);
    EXPECT_EQ(examination->interlaced, c.interlace == 1);
    // The size is that of the encoded PNG, neither the gzipped document around it nor the unpacked
    // samples.
    EXPECT_EQ(examination->preview_bytes, png.size());
    EXPECT_EQ(examination->compression, Compression::Gzip);
    EXPECT_EQ(examination->storage, Storage::Blob);
    // This test sets neither format nor version, so these two are what the Document builder writes
    // by default.
    EXPECT_EQ(examination->format, "brindlewick");
    EXPECT_EQ(examination->version, 5u);
  }
  // PNG defines colour types 0, 2, 3, 4 and 6; a value in the gap still gets a name.
  EXPECT_EQ(colour_type_name(1), "unknown");
}

TEST(ExamineDocument, TellsAPlainDocumentWithAnInlinePreview) {
  const TempFile file(
      Document().format("mossgrove").version(1).preview_inline(bw_test::png_image(2, 2, 8, 2).encode()).bytes());
  auto examination = examine_document(file.path_bytes());
  ASSERT_TRUE(examination) << examination.error().message();
  // No gzip() in the chain above, so the document is stored as it is, with the picture as base64
  // text inside it.
  EXPECT_EQ(examination->compression, Compression::Plain);
  EXPECT_EQ(examination->storage, Storage::InlineBase64);
  EXPECT_EQ(examination->format, "mossgrove");
  EXPECT_EQ(examination->version, 1u);
}

// Examination answers what the preview panel would: the same failures, the same messages.
TEST(ExamineDocument, FailsExactlyWhereThePreviewServiceDoes) {
  // Dropping 20 bytes removes the 12-byte IEND chunk and the last 8 bytes of the image data chunk:
  // its checksum and the end of the zlib stream. The header stays whole, so reading only that far
  // would wrongly succeed.
  auto cut = bw_test::png_image(40, 40, 8, bw_test::PNG_RGBA).encode();
  cut.resize(cut.size() - 20);
  // The version 9 document also carries the cut picture, so both functions must agree on which
  // fault comes first. The 2049-pixel row is one past the side limit of 2048.
  const TempFile files[] = {
      TempFile(Document().no_preview().bytes()),
      TempFile(Document().version(9).preview_inline(cut).bytes()),
      TempFile(Document().preview_blob(cut).bytes()),
      TempFile(Document().preview_inline(bw_test::png_image(2049, 1, 8, 0).encode()).bytes()),
      TempFile(bw_test::to_bytes("\x89PNG\r\n\x1a\n")),
      TempFile(bw_test::Bytes{}),
  };
  for (const TempFile& file : files) {
    auto examination = examine_document(file.path_bytes());
    auto preview = finder_preview(file.path_bytes());
    // Both must be known to have failed before error() is called, which is undefined on a result
    // that holds a value.
    ASSERT_FALSE(preview);
    ASSERT_FALSE(examination);
    EXPECT_EQ(examination.error(), preview.error());
  }
  EXPECT_EQ(examine_document("/no/such/file").error(), finder_preview("/no/such/file").error());
}

}  // namespace
}  // namespace brindlewick_quicklook
