// Many requests at once on several threads, and their replies used on others,
// as Quick Look does; run under ThreadSanitizer by the concurrency stage.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support.hpp"

namespace {

using namespace ql_test;

constexpr int THREADS = 8;
constexpr int ROUNDS = 12;

class Concurrency : public StandIn {};

TEST_F(Concurrency, RequestsOnManyThreadsGetTheirOwnAnswers) {
  const bw_test::PngBytes png = two_band_png(200, 100);
  const bw_test::TempFile good(bw_test::Document().preview_blob(png, 3).bytes());
  const bw_test::TempFile bare(bw_test::Document().no_preview().bytes());

  // Workers only count failures; the main thread asserts on the total after the joins.
  std::atomic<int> wrong{0};
  std::vector<std::vector<Object>> thumbnails(THREADS), previews(THREADS);
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      // Autorelease pools belong to the thread that pushed them, so each worker needs its own for
      // what its requests autorelease.
      void* pool = objc_autoreleasePoolPush();
      for (int round = 0; round < ROUNDS; ++round) {
        const Object thumb = thumbnail_request(good.path_bytes(), {0, 0}, {64, 64}, 1);
        const Answer drawn = ask_thumbnail(thumb.get());
        if (drawn.calls != 1 || !drawn.on_calling_thread || !drawn.reply) ++wrong;
        // Slot t belongs to this thread alone and the outer vector keeps its size, so no lock is
        // needed.
        thumbnails[static_cast<std::size_t>(t)].push_back(drawn.reply);

        const Object prev = preview_request(good.path_bytes());
        const Answer shown = ask_preview(prev.get());
        if (shown.calls != 1 || !shown.on_calling_thread || !shown.reply) ++wrong;
        previews[static_cast<std::size_t>(t)].push_back(shown.reply);

        const Object none = preview_request(bare.path_bytes());
        const Answer refused = ask_preview(none.get());
        // Code 3 is the missing preview; mixing this refusal in runs the error path alongside
        // successful requests.
        if (refused.calls != 1 || refused.reply || macos_standin::error_info(refused.error.get()).code != 3) ++wrong;
      }
      objc_autoreleasePoolPop(pool);
    });
  }
  // The joins order all writes to the reply vectors before the second set of threads reads them.
  for (std::thread& thread : threads) thread.join();
  threads.clear();
  EXPECT_EQ(wrong.load(), 0);

  // Every thread draws and takes the data of every reply, so each block runs on
  // several threads at once, after its request method has long returned.
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&] {
      void* pool = objc_autoreleasePoolPush();
      for (const auto& replies : thumbnails) {
        for (const Object& reply : replies) {
          const auto drawing = macos_standin::draw_thumbnail(reply.get(), 1);
          // 200 x 100 fitted into 64 x 64 is 64 x 32, so row 8 lies in the red upper half and its
          // first byte is 255.
          if (!drawing || drawing->bitmap.width != 64 || drawing->bitmap.at(32, 8)[0] != 255) ++wrong;
        }
      }
      for (const auto& replies : previews) {
        for (const Object& reply : replies) {
          id error = nullptr;
          const id data = macos_standin::create_preview_data(reply.get(), &error);
          if (data == nullptr || !std::ranges::equal(macos_standin::data_value(data), png)) ++wrong;
        }
      }
      objc_autoreleasePoolPop(pool);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(Concurrency, ClassAccessorRegistersOnceForAllThreads) {
  std::vector<Class> seen(THREADS);
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&seen, t] {
      seen[static_cast<std::size_t>(t)] = t % 2 == 0 ? brindlewick_ql::mac::thumbnail::ThumbnailProvider::objc_class()
                                                     : brindlewick_ql::mac::preview::PreviewProvider::objc_class();
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < THREADS; ++t) {
    // A second registration under a taken name would stop the process with status 101, so getting
    // here with the runtime's own class shows that each accessor registered once.
    EXPECT_EQ(seen[static_cast<std::size_t>(t)],
              objc_getClass(t % 2 == 0 ? "BWThumbnailProvider" : "BWPreviewProvider"));
  }
}

TEST_F(Concurrency, HostServesManyRequestsAtOnce) {
  // The stand-in's host, serving on several threads through the real bundle.
  (void)brindlewick_ql::mac::thumbnail::ThumbnailProvider::objc_class();
  const bw_test::Bytes doc = bw_test::Document().preview_blob(two_band_png(64, 32)).bytes();
  std::vector<bw_test::TempFile> files;
  // The same 64 x 32 picture goes into 24 files; within 32 x 32 each becomes 32 x 16, the size
  // searched for below.
  for (int i = 0; i < 24; ++i) files.emplace_back(doc);
  const std::filesystem::path out = std::filesystem::path(files.front().path().string() + ".out");
  std::filesystem::create_directories(out);
  std::vector<std::string> args{"--jobs", "8", "--max", "32x32", "--out", out.string()};
  for (const bw_test::TempFile& file : files) args.push_back(file.path_bytes());
  std::ostringstream said, complained;
  const int status = macos_standin::run_host(BW_QL_THUMBNAIL_EXE, args, said, complained);
  EXPECT_EQ(status, 0) << complained.str();
  std::size_t answers = 0;
  // The search resumes one past each hit, so every line is counted once.
  for (std::size_t at = said.str().find("thumbnail 32x16 points"); at != std::string::npos;
       at = said.str().find("thumbnail 32x16 points", at + 1)) {
    ++answers;
  }
  EXPECT_EQ(answers, 24u) << said.str();
  std::filesystem::remove_all(out);
}

}  // namespace
