// Hostile files against the preview service's promises: decompression bombs,
// sizes that lie, the deepest nesting and the longest texts the limits allow.
// The heavy cases run in a child process, whose peak resident set the parent
// reads with wait4, and each is held to a bound derived from the limits:
//
//   reader     JSON text <= 16 MiB + 2 (a growing buffer may hold twice that
//              while it is copied), 8 KiB read buffer, 8 KiB decompressed-side
//              buffer and the inflater's state (well under 1 MiB), the preview
//              bytes (<= 16 MiB for a blob).
//   thumbnail  the decoded picture (<= 2048 x 2048 x 8 = 32 MiB), its RGBA copy
//              (<= 16 MiB), the intermediate (source width x fitted height x 16
//              bytes) and the output (fitted size x 4).
//
// Sanitizer builds keep the checks of outcome and work but not those of
// memory, which their shadow memory inflates.

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <functional>
#include <string>

#include "brindlewick_quicklook/decode.hpp"
#include "brindlewick_quicklook/lookup.hpp"
#include "brindlewick_quicklook/thumbnail.hpp"
#include "bw_test/deflate.hpp"
#include "bw_test/document.hpp"
#include "bw_test/png.hpp"
#include "bw_test/sanitizer.hpp"

namespace {

namespace ql = brindlewick_quicklook;
using bw_test::Bytes;

constexpr std::uint64_t MiB = 1024 * 1024;

struct ChildRun {
  std::string outcome;
  /// Resident bytes when the child started (the pages it shares with this
  /// process) and at its peak.
  std::uint64_t start_bytes = 0;
  std::uint64_t peak_bytes = 0;
  double cpu_seconds = 0;
};

std::uint64_t resident_bytes() {
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  unsigned long pages = 0;
  unsigned long resident = 0;
  if (statm != nullptr) {
    if (std::fscanf(statm, "%lu %lu", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
  }
  return static_cast<std::uint64_t>(resident) * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// Runs `work` in a forked child and reports what it answered, its resident
// set at its start and at its peak, and its CPU time.
ChildRun in_child(const std::function<std::string()>& work) {
  int fds[2];
  if (::pipe(fds) != 0) return {"pipe failed"};
  std::fflush(nullptr);
  // Give freed heap pages back first: the child would otherwise reuse pages it
  // shares with this process, and its peak would understate what it used.
  ::malloc_trim(0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const std::string start = std::to_string(resident_bytes()) + "\n";
    const std::string outcome = start + work();
    std::size_t done = 0;
    while (done < outcome.size()) {
      const ssize_t n = ::write(fds[1], outcome.data() + done, outcome.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  ChildRun run;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
    run.outcome.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {"child died: " + std::to_string(status)};
  const auto newline = run.outcome.find('\n');
  run.start_bytes = std::stoull(run.outcome.substr(0, newline));
  run.outcome.erase(0, newline + 1);
  run.peak_bytes = static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
  run.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                    static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  return run;
}

std::string describe(const std::expected<ql::Thumbnail, ql::QuickLookError>& result) {
  if (!result) return result.error().message();
  return "thumbnail " + std::to_string(result->width) + "x" + std::to_string(result->height);
}

std::string describe(const std::expected<ql::Preview, ql::QuickLookError>& result) {
  if (!result) return result.error().message();
  return "preview " + std::to_string(result->width) + "x" + std::to_string(result->height);
}

std::string describe(const std::expected<ql::Bytes, ql::QuickLookError>& result) {
  if (!result) return result.error().message();
  return "preview of " + std::to_string(result->size()) + " bytes";
}

// Checks the outcome, and the memory the work added to the idle child.
void expect_bounded(const ChildRun& run, const std::string& outcome, std::uint64_t bound, const char* what) {
  EXPECT_EQ(run.outcome.substr(0, outcome.size()), outcome) << what;
  const std::uint64_t added = run.peak_bytes > run.start_bytes ? run.peak_bytes - run.start_bytes : 0;
  std::printf("%-44s %7.1f MiB above its start (bound %5.1f MiB), %.2f s CPU\n", what, static_cast<double>(added) / MiB,
              static_cast<double>(bound) / MiB, run.cpu_seconds);
  if (!bw_test::UNDER_SANITIZER) EXPECT_LE(added, bound) << what;
}

// A gzip member whose content is `repeat` copies of `unit`, made without
// compressing them all: after a full flush a deflate block depends on no
// earlier data, so the block for one unit can be written again and again.
Bytes gzip_repeating(std::span<const std::uint8_t> prefix, std::span<const std::uint8_t> unit, std::uint64_t repeat) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, 16 + 15, 9, Z_DEFAULT_STRATEGY);
  Bytes out(deflateBound(&z, prefix.size() + unit.size()) + 64);
  auto deflate_some = [&](std::span<const std::uint8_t> in, int flush) {
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    Bytes chunk;
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      deflate(&z, flush);
      chunk.insert(chunk.end(), out.data(), z.next_out);
    } while (z.avail_out == 0);
    return chunk;
  };
  Bytes file = deflate_some(prefix, Z_FULL_FLUSH);
  const Bytes block = deflate_some(unit, Z_FULL_FLUSH);
  for (std::uint64_t i = 0; i < repeat; ++i) file.insert(file.end(), block.begin(), block.end());
  // The trailer belongs to the content as written once; a reader that got as
  // far as the trailer would reject it, and none should get that far.
  const Bytes tail = deflate_some({}, Z_FINISH);
  file.insert(file.end(), tail.begin(), tail.end());
  deflateEnd(&z);
  return file;
}

Bytes bytes_of(std::string_view text) { return bw_test::to_bytes(text); }

bw_test::PngBytes zero_png(std::uint32_t side, std::uint8_t bit_depth) {
  bw_test::PngImage image;
  image.width = side;
  image.height = side;
  image.bit_depth = bit_depth;
  image.color_type = bw_test::PNG_RGBA;
  image.rows.assign(bw_test::png_row_bytes(side, bit_depth, bw_test::PNG_RGBA) * side, 0);
  image.level = 9;
  return image.encode();
}

const std::string over_budget = "the file exceeds Finder's preview read budget";

TEST(Bounds, GzipJsonBombIsRefusedAfterTheJsonCap) {
  // 4 GiB of JSON whitespace and no terminator, in about 4 MiB of file.
  const Bytes unit(MiB, ' ');
  const bw_test::TempFile file(
      gzip_repeating(bytes_of(R"({"format":"brindlewick","version":5,"document":)"), unit, 4096));
  ASSERT_LT(std::filesystem::file_size(file.path()), ql::READ_BUDGET);
  const auto run = in_child([&] { return describe(ql::finder_png(file.path_bytes())); });
  expect_bounded(run, over_budget, 2 * (ql::READER_JSON_LIMIT + 2) + 4 * MiB, "gzip: 4 GiB of JSON");
  EXPECT_LT(run.cpu_seconds, 2.0) << "the bomb was inflated beyond the JSON cap";
}

TEST(Bounds, BlobPaddingIsSkippedNotStored) {
  const auto png = zero_png(4, 8);
  // The preview ends exactly at the 16 MiB the reader allows after the JSON text.
  const std::size_t padding = ql::READER_DATA_LIMIT - png.size();
  const bw_test::TempFile near_cap(bw_test::Document().preview_blob(png, padding).gzip().bytes());
  const auto run = in_child([&] { return describe(ql::finder_thumbnail(near_cap.path_bytes(), 64, 64)); });
  expect_bounded(run, "thumbnail 64x64", 4 * MiB, "gzip: 16 MiB of padding before the preview");

  // Padding of gigabytes is refused from the blob reference alone.
  const bw_test::TempFile far(
      bw_test::Document().preview_blob_ref(3 * 1024 * MiB, png.size()).with_blob_region().gzip().bytes());
  EXPECT_EQ(describe(ql::finder_png(far.path_bytes())), over_budget);
}

TEST(Bounds, PixelBombsDecodeWithinTheLimits) {
  // The largest picture the limits let through, from a few kilobytes of file.
  const auto largest = zero_png(ql::MAX_SIDE, 16);
  const bw_test::TempFile file(bw_test::Document().preview_blob(largest).gzip().bytes());
  ASSERT_LT(std::filesystem::file_size(file.path()), 1 * MiB);
  constexpr std::uint64_t picture = 2048ull * 2048 * 8;
  constexpr std::uint64_t rgba = 2048ull * 2048 * 4;

  const auto to_512 = in_child([&] { return describe(ql::finder_thumbnail(file.path_bytes(), 512, 512)); });
  expect_bounded(to_512, "thumbnail 512x512", picture + rgba + 8 * MiB, "16-bit 2048x2048 zeros to 512x512");

  const auto to_2047 = in_child([&] { return describe(ql::finder_thumbnail(file.path_bytes(), 2047, 2047)); });
  constexpr std::uint64_t intermediate = 2048ull * 2047 * 16;
  constexpr std::uint64_t output = 2047ull * 2047 * 4;
  expect_bounded(to_2047, "thumbnail 2047x2047", std::max(picture + rgba, rgba + intermediate + output) + 8 * MiB,
                 "16-bit 2048x2048 zeros to 2047x2047");
}

TEST(Bounds, DeclaredSizesThatLieAllocateNothing) {
  const std::string invalid_preview = "invalid image data for `preview`";
  // A blob claiming all the 16 MiB allowed, in a blob region of one kilobyte.
  const bw_test::TempFile long_blob(
      bw_test::Document().preview_blob_ref(0, ql::READER_DATA_LIMIT).blobs(bw_test::pattern(1024)).bytes());
  expect_bounded(in_child([&] { return describe(ql::finder_png(long_blob.path_bytes())); }), invalid_preview, 1 * MiB,
                 "blob of 16 MiB in a 1 KiB region");

  // A blob of 1 GiB in a 1 KiB file is past the limits before anything is read.
  const bw_test::TempFile gigabyte(
      bw_test::Document().preview_blob_ref(0, 1024 * MiB).blobs(bw_test::pattern(1024)).bytes());
  expect_bounded(in_child([&] { return describe(ql::finder_png(gigabyte.path_bytes())); }), over_budget, 1 * MiB,
                 "blob of 1 GiB in a 1 KiB file");

  // A header claiming the largest picture, and no image data at all.
  bw_test::PngBytes header_only = bw_test::png_signature();
  const auto ihdr = bw_test::png_chunk("IHDR", bw_test::ihdr_data(ql::MAX_SIDE, ql::MAX_SIDE, 8, bw_test::PNG_RGBA));
  const auto iend = bw_test::png_chunk("IEND", {});
  header_only.insert(header_only.end(), ihdr.begin(), ihdr.end());
  header_only.insert(header_only.end(), iend.begin(), iend.end());
  const bw_test::TempFile no_data(bw_test::Document().preview_blob(header_only).bytes());
  expect_bounded(in_child([&] { return describe(ql::finder_thumbnail(no_data.path_bytes(), 256, 256)); }),
                 "the embedded preview can't be read: ", 2048ull * 2048 * 4 + 2 * MiB, "2048x2048 PNG header, no data");

  // 15 MiB of base64 that turns out invalid at its very last byte.
  std::string base64(15 * MiB, 'A');
  base64.back() = '!';
  const bw_test::TempFile bad_base64(
      bw_test::Document().preview_json(R"({"mime":"image/png","data":")" + base64 + "\"}").json_only().bytes());
  expect_bounded(in_child([&] { return describe(ql::finder_png(bad_base64.path_bytes())); }), invalid_preview,
                 2 * 16 * MiB + 15 * MiB / 4 * 3 + 4 * MiB, "15 MiB of base64, invalid at the end");
}

TEST(Bounds, TheDeepestAndLongestTextsTheLimitsAllow) {
  // Eight million levels of nesting: about the deepest body that fits in 16 MiB.
  constexpr std::size_t depth = 8'000'000;
  const bw_test::TempFile deep(
      bw_test::Document().body(std::string(depth, '[') + std::string(depth, ']')).no_preview().json_only().bytes());
  ASSERT_LE(std::filesystem::file_size(deep.path()), ql::READER_JSON_LIMIT);
  expect_bounded(in_child([&] { return describe(ql::finder_png(deep.path_bytes())); }), "the file has no preview",
                 2 * (ql::READER_JSON_LIMIT + 2) + 4 * MiB, "a body nested 8,000,000 levels deep");

  // A JSON text that is one string, exactly at the limit and one byte over it.
  for (const std::uint64_t size : {ql::READER_JSON_LIMIT, ql::READER_JSON_LIMIT + 1}) {
    std::string text(size, 'x');
    text.front() = text.back() = '"';
    const bw_test::TempFile file(bytes_of(text));
    const auto got = describe(ql::finder_png(file.path_bytes()));
    if (size == ql::READER_JSON_LIMIT) {
      EXPECT_TRUE(got.starts_with("not a BrindleWick file: invalid type: string \"xxx")) << got.substr(0, 80);
      EXPECT_TRUE(got.ends_with("\", expected a native document envelope at line 1 column 16777216"))
          << got.substr(got.size() - 80);
    } else {
      EXPECT_EQ(got, over_budget);
    }
  }
}

}  // namespace

TEST(Bounds, DeflateStreamsOfCostlyBlocksTakeLittleWork) {
  // Each deflate block costs an inflating library a fixed amount of work
  // (ISA-L about a microsecond for a dynamic-code one), whatever it holds.
  // Empty stored and fixed-code blocks are skipped, so these give what their
  // content gives; blocks nothing skips are refused once 256 KiB of them has
  // given no output, and blocks past the bound on their number are refused.
  using bw_test::CostlyStreams;
  const std::string picture = "thumbnail 16x16";
  const std::string no_pixels = "the embedded preview can't be read: no pixels from 256 KiB of image data";
  const std::string no_output =
      "not a BrindleWick file: incomplete preview data: corrupt deflate data: 256 KiB of input without output";
  const std::string too_many =
      "the embedded preview can't be read: over 65536 deflate blocks in image data, more than one per 2048 bytes";
  struct Case {
    const char* name;
    std::function<Bytes()> make;
    std::string outcome;
  };
  // A plain document's 16 MiB preview is read whole, and may be copied once.
  const Case cases[] = {
      {"PNG: 13 million empty blocks", [] { return CostlyStreams::png_document_after_empty_blocks(13'000'000); },
       picture},
      {"gzip: 27 million empty blocks",
       [] { return CostlyStreams::gzip_document_after_empty_blocks(32 * MiB - 4096, false); }, picture},
      {"gzip: 6.7 million empty stored blocks",
       [] { return CostlyStreams::gzip_document_after_empty_blocks(32 * MiB - 4096, true); }, picture},
      {"gzip: 32 MiB of empty dynamic blocks",
       [] { return CostlyStreams::gzip_document_after_empty_dynamic_blocks(32 * MiB - 4096); }, no_output},
      {"gzip: one-byte blocks between empty ones",
       [] { return CostlyStreams::gzip_document_one_byte_blocks(32 * MiB - 4096, 20'000); }, picture},
      {"PNG: 16 MiB of empty dynamic blocks",
       [] { return CostlyStreams::png_document_after_empty_dynamic_blocks(16 * MiB - 4096); }, no_pixels},
      {"PNG: a dynamic-code block per byte", [] { return CostlyStreams::png_document_one_byte_blocks(1024, false); },
       too_many},
      {"PNG: a fixed-code block per byte", [] { return CostlyStreams::png_document_one_byte_blocks(1024, true); },
       too_many},
  };
  for (const Case& c : cases) {
    const bw_test::TempFile file(c.make());
    ASSERT_LE(std::filesystem::file_size(file.path()), ql::READ_BUDGET) << c.name;
    const auto thumbnail = in_child([&] { return describe(ql::finder_thumbnail(file.path_bytes(), 16, 16)); });
    const bool plain = std::string_view(c.name).starts_with("PNG");
    expect_bounded(thumbnail, c.outcome, plain ? 3 * ql::READER_DATA_LIMIT + 4 * MiB : 4 * MiB, c.name);
    EXPECT_LT(thumbnail.cpu_seconds, 2.0) << c.name << ": unskipped, such blocks take seconds";
    const auto preview = in_child([&] { return describe(ql::finder_preview(file.path_bytes())); });
    if (c.outcome == picture) {
      EXPECT_EQ(preview.outcome, "preview 16x16") << c.name;
    } else {
      EXPECT_EQ(preview.outcome.substr(preview.outcome.find(c.outcome)), c.outcome) << c.name;
    }
  }
}
