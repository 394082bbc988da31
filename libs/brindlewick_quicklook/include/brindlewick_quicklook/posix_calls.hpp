#pragma once
// The POSIX calls of the file lookup, behind one table that tests can replace,
// so that fstat failures, interrupted reads and read errors can be produced on demand.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

namespace brindlewick_quicklook::posix {

/// The system calls the lookup makes, each with errno set on failure as the system does.
struct Calls {
  int (*open)(const char* path, int flags, mode_t mode);
  int (*fstat)(int fd, struct stat* out);
  ssize_t (*read)(int fd, void* buffer, std::size_t count);
  int (*close)(int fd);
};

/// The operating system's own calls.
[[nodiscard]] const Calls& system_calls() noexcept;

/// The table in force; the system's unless a ScopedCalls replaced it.
[[nodiscard]] const Calls& calls() noexcept;

/// Puts a replacement table in force for the guard's lifetime (tests only; not
/// for use while other threads are inside the lookup).
class ScopedCalls {
public:
  explicit ScopedCalls(const Calls& replacement) noexcept;
  ~ScopedCalls();
  ScopedCalls(const ScopedCalls&) = delete;
  ScopedCalls& operator=(const ScopedCalls&) = delete;

private:
  const Calls* previous_;
};

}  // namespace brindlewick_quicklook::posix
