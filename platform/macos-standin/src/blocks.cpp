// _Block_copy and _Block_release, with libBlocksRuntime's layout of the
// reference count, so that blocks copied here and blocks copied by the library
// (a block captured by another) are one population. Our own definitions exist
// because ThreadSanitizer cannot see the library's atomic counts and reports
// every block released on two threads as a race; these use std::atomic_ref.
#include "internal.hpp"

#include <cstdlib>
#include <cstring>

extern "C" void* _NSConcreteMallocBlock[32];

namespace macos_standin::detail {
namespace {

// The public block ABI: every block literal starts with this header.
struct BlockDescriptor {
  unsigned long reserved;
  unsigned long size;
  // Present when the flags have BLOCK_HAS_COPY_DISPOSE.
  void (*copy)(void* destination, const void* source);
  void (*dispose)(const void* block);
};

struct BlockHeader {
  void* isa;
  int flags;
  int reserved;
  void (*invoke)(void*);
  BlockDescriptor* descriptor;
};

constexpr int BLOCK_REFCOUNT_MASK = 0xFFFF;  // the count sticks at the mask: such a block is never freed
constexpr int BLOCK_NEEDS_FREE = 1 << 24;
constexpr int BLOCK_HAS_COPY_DISPOSE = 1 << 25;
constexpr int BLOCK_IS_GLOBAL = 1 << 28;

std::atomic<long>& heap_blocks() {
  static std::atomic<long>& counter = live_counter("NSMallocBlock");
  return counter;
}

BlockHeader* header_of(const void* block) { return static_cast<BlockHeader*>(const_cast<void*>(block)); }

}  // namespace

void* copy_block(const void* block, bool injectable) {
  if (block == nullptr) return nullptr;
  BlockHeader* source = header_of(block);
  std::atomic_ref<int> flags{source->flags};
  int current = flags.load(std::memory_order_relaxed);
  if ((current & BLOCK_IS_GLOBAL) != 0) return source;
  if ((current & BLOCK_NEEDS_FREE) != 0) {
    while ((current & BLOCK_REFCOUNT_MASK) != BLOCK_REFCOUNT_MASK) {
      if (flags.compare_exchange_weak(current, current + 1, std::memory_order_relaxed)) break;
    }
    return source;
  }
  if (injectable && should_fail(Fault::BlockCopy)) return nullptr;

  // A stack block: a heap copy with one reference, whose captures are copied by
  // the block's own helper.
  const std::size_t size = source->descriptor->size;
  auto* copy = static_cast<BlockHeader*>(std::malloc(size));
  if (copy == nullptr) return nullptr;
  std::memcpy(static_cast<void*>(copy), block, size);
  copy->flags = (current & ~BLOCK_REFCOUNT_MASK) | BLOCK_NEEDS_FREE | 1;
  copy->isa = static_cast<void*>(_NSConcreteMallocBlock);
  if ((current & BLOCK_HAS_COPY_DISPOSE) != 0) source->descriptor->copy(copy, source);
  heap_blocks().fetch_add(1, std::memory_order_relaxed);
  return copy;
}

void release_block(const void* block) {
  if (block == nullptr) return;
  BlockHeader* heap = header_of(block);
  std::atomic_ref<int> flags{heap->flags};
  int current = flags.load(std::memory_order_relaxed);
  if ((current & BLOCK_NEEDS_FREE) == 0) return;  // global and stack blocks own nothing here
  for (;;) {
    const int count = current & BLOCK_REFCOUNT_MASK;
    if (count == BLOCK_REFCOUNT_MASK) return;
    if (count == 0) fatal("over-release of a block");
    if (flags.compare_exchange_weak(current, current - 1, std::memory_order_acq_rel)) break;
  }
  if ((current & BLOCK_REFCOUNT_MASK) != 1) return;
  if ((current & BLOCK_HAS_COPY_DISPOSE) != 0) heap->descriptor->dispose(heap);
  // Only our copies are counted (they carry the malloc-block class; the library's keep the stack one).
  if (heap->isa == static_cast<void*>(_NSConcreteMallocBlock)) heap_blocks().fetch_sub(1, std::memory_order_relaxed);
  std::free(heap);
}

}  // namespace macos_standin::detail

extern "C" {

void* _Block_copy(const void* aBlock) { return macos_standin::detail::copy_block(aBlock, true); }

void _Block_release(const void* aBlock) { macos_standin::detail::release_block(aBlock); }

}  // extern "C"
