// The check values of gzip and zlib on zlib, whichever decoder inflates.
#include <zlib.h>

#include <algorithm>

#include "inflate_library.hpp"

namespace brindlewick_format {
namespace detail {
namespace {

// zlib counts in 32 bits; a caller's span may be longer.
template <typename Sum>
std::uint32_t in_pieces(Sum sum_of, std::uint32_t sum, std::span<const std::uint8_t> bytes) noexcept {
  while (!bytes.empty()) {
    const std::size_t n = std::min<std::size_t>(bytes.size(), 1u << 30);
    sum = static_cast<std::uint32_t>(sum_of(sum, bytes.data(), static_cast<uInt>(n)));
    bytes = bytes.subspan(n);
  }
  return sum;
}

}  // namespace

std::uint32_t InflateLibrary::check_start(DeflateCheck check) noexcept {
  return check == DeflateCheck::Gzip ? static_cast<std::uint32_t>(::crc32(0, nullptr, 0))
                                     : static_cast<std::uint32_t>(::adler32(0, nullptr, 0));
}

std::uint32_t InflateLibrary::check_update(DeflateCheck check, std::uint32_t sum,
                                           std::span<const std::uint8_t> bytes) noexcept {
  return check == DeflateCheck::Gzip ? in_pieces(::crc32, sum, bytes) : in_pieces(::adler32, sum, bytes);
}

}  // namespace detail

std::uint32_t crc32(std::uint32_t crc, std::span<const std::uint8_t> bytes) noexcept {
  return detail::in_pieces(::crc32, crc, bytes);
}

}  // namespace brindlewick_format
