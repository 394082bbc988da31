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
  // the process faults about 800 pages instead of 2,600 and takes about a
  // tenth less time; the price is memory rounded up to 2 MiB stretches, about
  // a megabyte more at its peak.
  constexpr std::uintptr_t HUGE_PAGE = std::uintptr_t{2} << 20;
  constexpr int HEAP_RESERVE = 64 << 20;
  constexpr int GLIBC_TOP_PAD = 128 << 10;  // glibc's default
  (void)::mallopt(M_TOP_PAD, HEAP_RESERVE);
  const auto heap_end = [] { return reinterpret_cast<std::uintptr_t>(::sbrk(0)); };
  const std::uintptr_t before = heap_end();
  // A block larger than all the heap has free makes it grow; volatile, so
  // that the compiler keeps an allocation nothing reads.
  static void* volatile grow = nullptr;
  grow = std::malloc(::mallinfo2().fordblks + (std::size_t{1} << 20));
  std::free(grow);
  grow = nullptr;
  const std::uintptr_t from = (before + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
  const std::uintptr_t to = heap_end() & ~(HUGE_PAGE - 1);
  if (to > from) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
  (void)::mallopt(M_TOP_PAD, GLIBC_TOP_PAD);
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
