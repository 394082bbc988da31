// The whole preview service on a file written from the input: as it is, or
// (first byte odd) with the input as the preview PNG of a document. A preview
// is exactly the bytes the lookup found, a thumbnail fits its box, failures
// are one line, and no outcome leaves a file descriptor open.

#include <cstdint>
#include <span>

#include "brindlewick_quicklook/decode.hpp"
#include "brindlewick_quicklook/lookup.hpp"
#include "brindlewick_quicklook/thumbnail.hpp"
#include "bw_test/document.hpp"
#include "fuzz_support.hpp"

namespace bq = brindlewick_quicklook;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  bw_fuzz::Steering steer({data, size});
  const std::uint8_t mode = steer.byte();
  const auto rest = steer.rest();

  bw_test::Bytes file;
  bw_test::Bytes stored(rest.begin(), rest.end());
  if ((mode & 1) != 0) {
    // Bit 4 makes the preview's chunk checksums good, so mutations reach the image data.
    if ((mode & 0x10) != 0) bw_fuzz::repair_png_checksums(stored);
    bw_test::Document doc;
    doc.preview_blob(stored, (mode >> 1) & 3).gzip((mode & 8) != 0);
    file = doc.bytes();
  } else {
    file.assign(rest.begin(), rest.end());
  }
  const bw_fuzz::ScratchFile scratch(file);
  const int fd_before = bw_fuzz::lowest_free_fd();

  const auto png = bq::finder_png(scratch.path());
  const auto preview = bq::finder_preview(scratch.path());
  const auto thumb = bq::finder_thumbnail(scratch.path(), 96.0, 64.0);
  const auto thumb_again = bq::finder_thumbnail(scratch.path(), 96.0, 64.0);

  BW_FUZZ_CHECK(bw_fuzz::lowest_free_fd() == fd_before);
  if ((mode & 1) != 0) BW_FUZZ_CHECK(png.has_value() && *png == stored);

  if (!png) {
    BW_FUZZ_CHECK(bw_fuzz::one_line(png.error().message()));
    BW_FUZZ_CHECK(!preview && preview.error() == png.error());
  }
  if (preview) {
    BW_FUZZ_CHECK(png && preview->png == *png);
  } else {
    BW_FUZZ_CHECK(bw_fuzz::one_line(preview.error().message()));
  }
  BW_FUZZ_CHECK(thumb.has_value() == thumb_again.has_value());
  if (thumb) {
    BW_FUZZ_CHECK(preview.has_value());
    BW_FUZZ_CHECK(thumb->width >= 1 && thumb->width <= 96 && thumb->height >= 1 && thumb->height <= 64);
    BW_FUZZ_CHECK(thumb->pixels.size() == std::size_t{thumb->width} * thumb->height * 4);
    BW_FUZZ_CHECK(thumb->pixels == thumb_again->pixels);
  } else {
    BW_FUZZ_CHECK(bw_fuzz::one_line(thumb.error().message()));
    BW_FUZZ_CHECK(thumb.error() == thumb_again.error());
  }
  return 0;
}
