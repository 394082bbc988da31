// glibc's allocator, set for a process that lives for a few requests.

#include "brindlewick_frontend/allocator.hpp"

#include <cstdlib>  // says which C library this is

#if defined(__GLIBC__)
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#endif

namespace brindlewick_frontend {

#if defined(__GLIBC__)
namespace {

void set_up_glibc() {
  // By default glibc serves each block above 128 KiB (a threshold that rises
  // as such blocks are freed) with a mapping of its own and unmaps it when it
  // is freed, and gives the top of the heap back beyond 128 KiB free, so every
  // growing buffer and every picture of a request lands on fresh pages that
  // the kernel faults in and zeroes one at a time. Blocks up to the largest
  // threshold glibc accepts (32 MiB) come from the heap instead, and freed
  // heap memory stays for the blocks that follow. Larger blocks, such as a
  // picture near the memory limit, are still mapped and unmapped on their own.
  constexpr int LARGEST_HEAP_BLOCK = 32 << 20;
  constexpr int FREE_TOP_KEPT = 256 << 20;
  (void)::mallopt(M_MMAP_THRESHOLD, LARGEST_HEAP_BLOCK);
  (void)::mallopt(M_TRIM_THRESHOLD, FREE_TOP_KEPT);

  // The heap then grows once by HEAP_RESERVE, which costs nothing until it is
  // touched, and the kernel may back that stretch with 2 MiB pages: one fault
  // for each 2 MiB a request touches instead of 512. What glibc's own
  // glibc.malloc.hugetlb=1 does, set here because a tunable can only come
  // from the environment. On a 512-pixel thumbnail of a 2048 x 2048 preview
  // the process faults about 130 pages instead of 2,600 and takes about a
  // tenth less time; the price is memory rounded up to 2 MiB stretches, about
  // a megabyte more at its peak.
  constexpr std::uintptr_t HUGE_PAGE = std::uintptr_t{2} << 20;
  constexpr int HEAP_RESERVE = 64 << 20;
  constexpr int GLIBC_TOP_PAD = 128 << 10;  // glibc's default
  (void)::mallopt(M_TOP_PAD, HEAP_RESERVE);
  const auto heap_end = [] { return reinterpret_cast<std::uintptr_t>(::sbrk(0)); };
  const std::uintptr_t before = heap_end();
  // A block larger than all the heap has free makes it grow, and comes from
  // the top of the heap, where the blocks that follow will come from once it
  // is freed; volatile, so that the compiler keeps an allocation nothing reads.
  static void* volatile grow = nullptr;
  grow = std::malloc(::mallinfo2().fordblks + (std::size_t{1} << 20));
  const auto top = reinterpret_cast<std::uintptr_t>(grow);
  std::free(grow);
  grow = nullptr;
  (void)::mallopt(M_TOP_PAD, GLIBC_TOP_PAD);
  // Unless the heap grew to hold the block, it came from elsewhere (another
  // allocator serves malloc), and nothing below is sure to be free.
  if (top == 0 || top > before || heap_end() <= before) return;
  // From the first 2 MiB boundary past `top`, the heap is free to its end.
  const std::uintptr_t from = (top + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
  const std::uintptr_t to = heap_end() & ~(HUGE_PAGE - 1);
  if (to <= from) return;
  // Growing the heap wrote a block's header past the boundary about half the
  // time, and a 2 MiB stretch with one small page in it is never backed by a
  // large one: its 512 pages fault one by one. Those bytes are free now, so
  // the pages go, and the stretch starts untouched.
  (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
  (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
  // Below the boundary only small pages can back the heap, and the blocks that
  // follow would come from there first: for the preview of a 2048 x 2048
  // picture, several hundred faults where one fault of a large page serves the
  // same bytes. A block that is never freed takes that stretch, so that the
  // blocks of a request start at the boundary; never written, it costs no
  // memory. glibc's block of n bytes, n a multiple of 16, takes n + 16 bytes
  // from 16 bytes before it: this one ends right at the boundary. Served from
  // a free block rather than the top, it would skip nothing, and goes back.
  static void* volatile below_boundary = nullptr;
  below_boundary = std::malloc(from - top);
  if (reinterpret_cast<std::uintptr_t>(below_boundary) != top) {
    std::free(below_boundary);
    below_boundary = nullptr;
  }
}

}  // namespace
#endif

void keep_freed_memory() {
#if defined(__GLIBC__)
  static const bool done = (set_up_glibc(), true);
  (void)done;
#endif
}

}  // namespace brindlewick_frontend
