// The check values of gzip and zlib on ISA-L, whichever decoder inflates.
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include "inflate_library.hpp"

namespace brindlewick_format {
namespace detail {

// Computes running check values with ISA-L, CRC-32 from 0 for gzip and Adler-32 from 1 otherwise,
// each update continuing from the previous sum.
std::uint32_t InflateLibrary::check_start(DeflateCheck check) noexcept { return check == DeflateCheck::Gzip ? 0 : 1; }

std::uint32_t InflateLibrary::check_update(DeflateCheck check, std::uint32_t sum,
                                           std::span<const std::uint8_t> bytes) noexcept {
  // An empty span may hold a null pointer, which is thus kept from ISA-L.
  if (bytes.empty()) return sum;
  return check == DeflateCheck::Gzip ? crc32_gzip_refl(sum, bytes.data(), bytes.size())
                                     : isal_adler32(sum, bytes.data(), bytes.size());
}

}  // namespace detail

// ISA-L inverts the CRC on entry and exit itself: pass 0 first, then each result unchanged.
std::uint32_t crc32(std::uint32_t crc, std::span<const std::uint8_t> bytes) noexcept {
  return crc32_gzip_refl(crc, bytes.data(), bytes.size());
}

}  // namespace brindlewick_format
