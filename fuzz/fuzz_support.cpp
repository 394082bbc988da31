/*
 * Does the system and zlib work behind the fuzz targets' shared helpers. A failed system call in
 * setting up a file or probing descriptors aborts the run, while malformed input merely ends the
 * checksum repair or yields false. The helpers share no state.
 */
#include "fuzz_support.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <climits>
#include <cstdlib>

namespace bw_fuzz {

ScratchFile::ScratchFile(std::span<const std::uint8_t> bytes) {
  const char* dir = std::getenv("TMPDIR");
  std::string templ = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/bw-fuzz-XXXXXX";
  // mkstemp replaces the X's in templ itself, which then holds the real name for path_.
  const int fd = ::mkstemp(templ.data());
  BW_FUZZ_CHECK(fd >= 0);
  std::size_t written = 0;
  // write may take fewer bytes than offered, so the loop resumes after those written.
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    BW_FUZZ_CHECK(n > 0);
    written += static_cast<std::size_t>(n);
  }
  ::close(fd);
  path_ = std::move(templ);
}

ScratchFile::~ScratchFile() { ::unlink(path_.c_str()); }

int lowest_free_fd() {
  // POSIX open returns the lowest unused number, and closing it at once leaves the table as it
  // was.
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  BW_FUZZ_CHECK(fd >= 0);
  ::close(fd);
  return fd;
}

void repair_png_checksums(std::span<std::uint8_t> png) noexcept {
  constexpr std::size_t SIGNATURE_SIZE = 8;
  constexpr std::size_t CHUNK_OVERHEAD = 12;  // length, type and checksum
  std::size_t at = SIGNATURE_SIZE;
  // Testing size against at first keeps the unsigned subtraction from wrapping.
  while (png.size() >= at && png.size() - at >= CHUNK_OVERHEAD) {
    const std::uint8_t* p = png.data() + at;
    const std::size_t length = (std::size_t{p[0]} << 24) | (std::size_t{p[1]} << 16) | (std::size_t{p[2]} << 8) | p[3];
    if (length > png.size() - at - CHUNK_OVERHEAD) return;
    // The checksum covers type and data but not the length. A 13-byte chunk at offset 8 sums 17
    // bytes from 12, stores the result at 29 and moves on to 33.
    const uLong crc = crc32(0, p + 4, static_cast<uInt>(length + 4));
    std::uint8_t* out = png.data() + at + 8 + length;
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    at += length + CHUNK_OVERHEAD;
  }
}

bool sound_gzip_member(std::span<const std::uint8_t> bytes) {
  z_stream z{};
  // Adding 16 makes zlib accept only a gzip wrapper.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return false;
  // zlib counts in 32 bits; fuzz inputs are far smaller.
  z.next_in = const_cast<Bytef*>(bytes.data());
  z.avail_in = static_cast<uInt>(std::min<std::size_t>(bytes.size(), UINT_MAX));
  std::array<Bytef, 16384> sink{};
  int code = Z_OK;
  // Truncated input ends the loop too: with nothing left to read, inflate returns Z_BUF_ERROR.
  while (code == Z_OK) {
    z.next_out = sink.data();
    z.avail_out = static_cast<uInt>(sink.size());
    code = inflate(&z, Z_NO_FLUSH);
  }
  inflateEnd(&z);
  return code == Z_STREAM_END;
}

}  // namespace bw_fuzz
