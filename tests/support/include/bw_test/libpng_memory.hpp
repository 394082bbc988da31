#pragma once
// Feeding libpng a PNG held in memory, for the tests and benchmarks that
// compare with it. Header-only: include it only where libpng is linked.

#include <png.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace bw_test {

/// The bytes libpng reads, and how many it has read.
struct LibpngMemory {
  std::span<const std::uint8_t> bytes;
  std::size_t at = 0;
};

/// Makes `png` read from `memory`, which must outlive the reading; a read past
/// the end is libpng's error "truncated".
inline void read_from(png_structp png, LibpngMemory& memory) {
  png_set_read_fn(png, &memory, [](png_structp p, png_bytep out, std::size_t n) {
    auto* m = static_cast<LibpngMemory*>(png_get_io_ptr(p));
    if (n > m->bytes.size() - m->at) png_error(p, "truncated");
    std::memcpy(out, m->bytes.data() + m->at, n);
    m->at += n;
  });
}

}  // namespace bw_test
