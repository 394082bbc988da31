// Calls for different files at once on different threads share nothing: each
// answer is the one the same call gives alone. Runs under ThreadSanitizer too.

#include <gtest/gtest.h>

#include <array>
#include <thread>
#include <vector>

#include "brindlewick_quicklook/decode.hpp"
#include "brindlewick_quicklook/lookup.hpp"
#include "brindlewick_quicklook/thumbnail.hpp"
#include "bw_test/document.hpp"
#include "bw_test/png.hpp"

namespace {

namespace ql = brindlewick_quicklook;

// The seed shifts every channel, so no two files hold the same picture and an answer taken from
// another file would show.
bw_test::PngBytes picture(std::uint32_t width, std::uint32_t height, std::uint8_t seed) {
  return bw_test::painted_png(width, height, bw_test::PNG_RGBA, [seed](std::uint32_t x, std::uint32_t y) {
    // Casts wrap modulo 256: x = 40 with seed 0 gives 280, stored as 24. Pixels with x + y below
    // 20 are fully transparent.
    return std::array{static_cast<std::uint8_t>(x * 7 + seed), static_cast<std::uint8_t>(y * 5 + seed),
                      static_cast<std::uint8_t>((x ^ y) + seed),
                      static_cast<std::uint8_t>(x + y < 20 ? 0 : 255 - seed)};
  });
}

// Holds either an error message or an image, so failures compare with == just as successes do.
struct Answer {
  std::string error;
  std::vector<std::uint8_t> bytes;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const Answer&, const Answer&) = default;
};

Answer thumbnail(const std::string& path, double box) {
  auto got = ql::finder_thumbnail(path, box, box);
  if (!got) return {got.error().message(), {}, 0, 0};
  return {{}, std::move(got->pixels), got->width, got->height};
}

Answer preview(const std::string& path) {
  auto got = ql::finder_preview(path);
  if (!got) return {got.error().message(), {}, 0, 0};
  return {{}, std::move(got->png), got->width, got->height};
}

TEST(Threads, ConcurrentRequestsGiveTheAnswersOfSingleOnes) {
  std::vector<bw_test::TempFile> files;
  for (std::uint8_t i = 0; i < 12; ++i) {
    const auto png = picture(40u + i * 13u, 30u + i * 7u, i);
    bw_test::Document document;
    // The two moduli cross inline and blob previews with gzip and plain files: 0 is inline and
    // gzipped, 3 inline and plain, 2 blob and gzipped, 1 blob and plain.
    if (i % 3 == 0) {
      document.preview_inline(png);
    } else {
      document.preview_blob(png, i);
    }
    if (i % 2 == 0) document.gzip();
    // Must stay the last file, since the final check reads its error through back().
    if (i == 11) document.no_preview();
    files.emplace_back(document.bytes());
  }
  std::vector<Answer> alone_thumbs;
  std::vector<Answer> alone_previews;
  for (std::size_t i = 0; i < files.size(); ++i) {
    // The box depends on the index, 24 to 35; the threads must repeat this formula to compare like
    // with like.
    alone_thumbs.push_back(thumbnail(files[i].path_bytes(), 24.0 + static_cast<double>(i)));
    alone_previews.push_back(preview(files[i].path_bytes()));
  }

  constexpr int threads = 8;
  constexpr int rounds = 4;
  // Sized before any thread starts, and each thread appends only to its own inner vector, so no
  // lock is needed.
  std::vector<std::vector<bool>> agreed(threads);
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      for (int r = 0; r < rounds; ++r) {
        for (std::size_t k = 0; k < files.size(); ++k) {
          // Thread 3 visits 3, 4, ... 11, 0, 1, 2, so threads start on different files.
          const std::size_t i = (k + static_cast<std::size_t>(t)) % files.size();
          agreed[static_cast<std::size_t>(t)].push_back(
              thumbnail(files[i].path_bytes(), 24.0 + static_cast<double>(i)) == alone_thumbs[i] &&
              preview(files[i].path_bytes()) == alone_previews[i]);
        }
      }
    });
  }
  // Joining first makes the results complete and visible before they are read here.
  for (auto& thread : pool) thread.join();
  for (const auto& results : agreed) {
    for (bool ok : results) EXPECT_TRUE(ok);
  }
  EXPECT_EQ(alone_previews.back().error, "the file has no preview");
}

}  // namespace
