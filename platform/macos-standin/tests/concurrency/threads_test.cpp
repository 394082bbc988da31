// What the glue relies on when requests and blocks run on several threads:
// reference counts, per-thread autorelease pools, blocks released on other
// threads, and the host serving requests at once. Run under ThreadSanitizer.
#include "../providers.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace {

constexpr int THREADS = 8;

// Every retain or creation in a thread is paired with an autorelease, so the pools do the
// releasing: one per pass of the loop, and the end of the thread for the retain made after it.
TEST(Threads, ReferenceCountsAndAutoreleasePoolsHoldAcrossThreads) {
  const long before = macos_standin::live_objects();
  // The test owns this reference for its whole length, so the count stays at one or more however
  // the threads interleave.
  id shared = macos_standin::make_string("shared");
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < THREADS; ++t) {
      threads.emplace_back([shared] {
        for (int i = 0; i < 1000; ++i) {
          void* pool = objc_autoreleasePoolPush();
          objc_autorelease(objc_retain(shared));
          objc_autorelease(macos_standin::make_string("mine"));
          objc_autoreleasePoolPop(pool);
        }
        // Outside any pool: drained when the thread ends.
        objc_autorelease(objc_retain(shared));
      });
    }
  }
  // The vector of jthreads is destroyed at the end of the scope above, which joins them all, so
  // their pools have drained before the count is read.
  EXPECT_EQ(macos_standin::retain_count(shared), 1);
  objc_release(shared);
  EXPECT_EQ(macos_standin::live_objects(), before);
}

TEST(Threads, ABlockReleasedOnManyThreadsFreesItsCapturesOnce) {
  const long before = macos_standin::live_objects();
  // Each round starts a fresh race for the last release; 50 rounds give different interleavings a
  // chance.
  for (int round = 0; round < 50; ++round) {
    standin_test::Retained owner{macos_standin::make_string("captured")};
    platform::ThumbnailDrawingBlock block = platform::block_copy(^BOOL(CGContextRef) {
      return macos_standin::string_value(owner.get()).empty() ? NO : YES;
    });
    // The first block_copy gave one reference and this loop, starting at 1, adds seven: eight in
    // all, one for each thread to release.
    for (int t = 1; t < THREADS; ++t) (void)platform::block_copy(block);
    std::vector<std::jthread> threads;
    for (int t = 0; t < THREADS; ++t) {
      // The lambda copies just the block pointer and takes no reference, so each thread calls the
      // block before giving up its own share. The vector is declared after owner, so the threads
      // are joined before owner lets go of the string.
      threads.emplace_back([block] {
        EXPECT_EQ(block(nullptr), YES);
        platform::block_release(block);
      });
    }
  }
  EXPECT_EQ(macos_standin::live_objects(), before);
}

TEST(Threads, TheHostServesManyRequestsAtOnce) {
  namespace fs = std::filesystem;
  standin_test::register_providers();
  // The process id keeps test processes running at the same time out of each other's directories,
  // and the removal below clears what an earlier run with the same id left.
  const fs::path root = fs::path{::testing::TempDir()} / ("standin-jobs-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "out");
  fs::create_directories(root / "Jobs.appex" / "Contents" / "MacOS");
  {
    std::ofstream plist{root / "Jobs.appex" / "Contents" / "Info.plist"};
    plist << "<plist><dict><key>NSExtension</key><dict>"
             "<key>NSExtensionPointIdentifier</key><string>com.apple.quicklook.thumbnail</string>"
             "<key>NSExtensionPrincipalClass</key><string>BWHostThumbnail</string>"
             "<key>NSExtensionAttributes</key><dict><key>QLSupportedContentTypes</key>"
             "<array><string>org.brindlewick.document</string></array></dict></dict></dict></plist>";
  }
  std::vector<std::string> arguments{"--jobs", std::to_string(THREADS), "--max", "8x8",
                                     "--out",  (root / "out").string()};
  constexpr int FILES = 64;
  // Multiples of four, 0 to 60, get the "fail-" prefix: 16 names that fail and 48 that are
  // answered.
  for (int i = 0; i < FILES; ++i) arguments.push_back((i % 4 == 0 ? "fail-" : "doc-") + std::to_string(i));

  // Counted after the providers are registered, so that whatever registration keeps alive is not
  // taken for a leak.
  const long before = macos_standin::live_objects();
  std::ostringstream out, err;
  const int status = macos_standin::run_host(root / "Jobs.appex" / "Contents" / "MacOS" / "ext", arguments, out, err);
  // A run with some failed files gives status 1 although the other files were answered.
  EXPECT_EQ(status, 1);
  std::size_t answered = 0, failed = 0;
  // Both streams are searched because the counts matter here, not which stream a line went to.
  // Lines are matched one by one and in no fixed order, since eight jobs may finish in any order.
  for (const std::string& text : {out.str(), err.str()}) {
    std::istringstream lines{text};
    for (std::string line; std::getline(lines, line);) {
      if (line.find(": thumbnail 8x8 points, 8x8 pixels") != std::string::npos) ++answered;
      if (line.find(": org.brindlewick.quicklook 3: the file has no preview") != std::string::npos) ++failed;
    }
  }
  EXPECT_EQ(answered, FILES * 3 / 4);
  EXPECT_EQ(failed, FILES / 4);
  // 63 leaves a remainder of 3 when divided by four, so the last file is one of those that
  // succeed.
  EXPECT_TRUE(fs::exists(root / "out" / "doc-63.png"));
  EXPECT_EQ(macos_standin::live_objects(), before);
  fs::remove_all(root);
}

}  // namespace
