// Output files through a temporary sibling and rename(2).

#include "brindlewick_frontend/output.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "brindlewick_frontend/os_error.hpp"

namespace brindlewick_frontend {
namespace {

std::unexpected<std::string> system_failure(int errnum) {
  return std::unexpected(os_error_text(errnum));
}

// Writes everything, retrying short and interrupted writes; errno on failure.
bool write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::expected<void, std::string> write_whole(std::string_view target, std::span<const std::uint8_t> bytes) {
  if (target == "-") {
    if (!write_all(STDOUT_FILENO, bytes)) return system_failure(errno);
    return {};
  }

  // The temporary file lies in the target's own folder, so the rename cannot
  // cross file systems; its name is fixed in length, so a target name near the
  // system's limit still gets one.
  const std::size_t slash = target.rfind('/');
  const std::string folder(slash == std::string_view::npos ? std::string_view{} : target.substr(0, slash + 1));
  std::string temporary = folder + ".brindlewick-preview-XXXXXX";

  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return system_failure(errno);

  // mkostemp makes the file private; give it the mode a plain create would.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  bool ok = ::fchmod(fd, 0666 & ~mask) == 0 && write_all(fd, bytes);
  int failure = ok ? 0 : errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    failure = errno;
  }
  if (ok && ::rename(temporary.c_str(), std::string(target).c_str()) != 0) {
    ok = false;
    failure = errno;
  }
  if (!ok) {
    ::unlink(temporary.c_str());
    return system_failure(failure);
  }
  return {};
}

}  // namespace brindlewick_frontend
