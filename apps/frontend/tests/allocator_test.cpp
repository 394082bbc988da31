// The allocator setting of the programs: freed blocks stay in the heap for
// the next request, and the heap may be backed by large pages.

#include "brindlewick_frontend/allocator.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bw_test/sanitizer.hpp"

namespace brindlewick_frontend {
namespace {

#if defined(__GLIBC__)
std::uintptr_t heap_end() { return reinterpret_cast<std::uintptr_t>(::sbrk(0)); }

// Whether some mapping of the heap is marked for large pages ("hg").
bool heap_marked_for_large_pages() {
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool in_heap = false;
  while (std::getline(smaps, line)) {
    // A mapping's own line starts with its address range; its fields start "Name:".
    if (!line.substr(0, line.find(' ')).ends_with(':')) {
      in_heap = line.ends_with("[heap]");
    } else if (in_heap && line.starts_with("VmFlags:") && (line + " ").find(" hg ") != std::string::npos) {
      return true;
    }
  }
  return false;
}

// The address ranges of the heap's mappings marked for large pages.
std::vector<std::pair<std::uintptr_t, std::uintptr_t>> heap_large_page_ranges() {
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  std::vector<std::pair<std::uintptr_t, std::uintptr_t>> ranges;
  std::optional<std::pair<std::uintptr_t, std::uintptr_t>> heap;
  while (std::getline(smaps, line)) {
    if (!line.substr(0, line.find(' ')).ends_with(':')) {
      heap.reset();
      if (!line.ends_with("[heap]")) continue;
      const std::size_t dash = line.find('-');
      heap.emplace(std::stoull(line.substr(0, dash), nullptr, 16), std::stoull(line.substr(dash + 1), nullptr, 16));
    } else if (heap && line.starts_with("VmFlags:") && (line + " ").find(" hg ") != std::string::npos) {
      ranges.push_back(*heap);
    }
  }
  return ranges;
}
#endif

TEST(KeepFreedMemory, LargeBlocksComeFromTheHeapAndStayThere) {
#if !defined(__GLIBC__)
  GTEST_SKIP() << "only glibc's allocator is set";
#else
  if (bw_test::UNDER_SANITIZER) GTEST_SKIP() << "the sanitizer's allocator serves the blocks";
  keep_freed_memory();
  const auto mapped_before = mallinfo2().hblks;
  // Sizes a request allocates: a picture's rows, a 512-pixel thumbnail, a preview of several MB.
  for (const std::size_t size : {std::size_t{256} << 10, std::size_t{1} << 20, std::size_t{8} << 20}) {
    SCOPED_TRACE(size);
    void* volatile block = std::malloc(size);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(mallinfo2().hblks, mapped_before) << "the block has a mapping of its own";
    const std::uintptr_t end_in_use = heap_end();
    std::free(block);
    EXPECT_EQ(heap_end(), end_in_use) << "freeing the block gave the heap back";
  }
  if (std::filesystem::exists("/sys/kernel/mm/transparent_hugepage/enabled")) {
    EXPECT_TRUE(heap_marked_for_large_pages());
  }
#endif
}

TEST(KeepFreedMemory, BlocksAfterTheSettingLieInTheLargePageStretch) {
#if !defined(__GLIBC__)
  GTEST_SKIP() << "only glibc's allocator is set";
#else
  if (bw_test::UNDER_SANITIZER) GTEST_SKIP() << "the sanitizer's allocator serves the blocks";
  if (!std::filesystem::exists("/sys/kernel/mm/transparent_hugepage/enabled")) GTEST_SKIP() << "no large pages";
  keep_freed_memory();
  // A preview's buffer, the first large block of a request: without the setting it would start
  // in the stretch below the heap's first 2 MiB boundary, which only small pages can back.
  constexpr std::size_t SIZE = std::size_t{3} << 20;
  void* volatile block = std::malloc(SIZE);
  ASSERT_NE(block, nullptr);
  const auto begin = reinterpret_cast<std::uintptr_t>(block);
  bool inside = false;
  for (const auto& [from, to] : heap_large_page_ranges()) inside = inside || (from <= begin && begin + SIZE <= to);
  std::free(block);
  EXPECT_TRUE(inside) << "the block starts below the stretch that large pages may back";
#endif
}

}  // namespace
}  // namespace brindlewick_frontend
