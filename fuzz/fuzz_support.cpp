#include "fuzz_support.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

namespace bw_fuzz {

ScratchFile::ScratchFile(std::span<const std::uint8_t> bytes) {
  const char* dir = std::getenv("TMPDIR");
  std::string templ = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/bw-fuzz-XXXXXX";
  const int fd = ::mkstemp(templ.data());
  BW_FUZZ_CHECK(fd >= 0);
  std::size_t written = 0;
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
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  BW_FUZZ_CHECK(fd >= 0);
  ::close(fd);
  return fd;
}

}  // namespace bw_fuzz
