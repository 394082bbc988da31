#pragma once
// How the C library's allocator serves a short process that makes one or a
// few thumbnails.

namespace brindlewick_frontend {

/// Has the C library's allocator keep the memory a request frees for the
/// blocks that follow, instead of giving it back to the system, and lets the
/// kernel back the heap with large pages, so that the process faults in far
/// fewer fresh pages. Call it at the start of main; it does nothing where the
/// C library is not glibc, and later calls do nothing.
void keep_freed_memory();

}  // namespace brindlewick_frontend
