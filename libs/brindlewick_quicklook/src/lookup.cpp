// Opening a document as a regular file and pulling its preview out through a read budget.

#include "brindlewick_quicklook/lookup.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>

#include "brindlewick_format/reader.hpp"
#include "brindlewick_quicklook/examine.hpp"
#include "brindlewick_format/stream.hpp"
#include "brindlewick_quicklook/posix_calls.hpp"
#include "kesto_brindlewick_format/try.hpp"

namespace brindlewick_quicklook {

namespace posix {
namespace {

// open(2) is variadic; the table wants a fixed signature.
int system_open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int system_fstat(int fd, struct stat* out) { return ::fstat(fd, out); }
ssize_t system_read(int fd, void* buffer, std::size_t count) { return ::read(fd, buffer, count); }
int system_close(int fd) { return ::close(fd); }

constexpr Calls SYSTEM_CALLS{system_open, system_fstat, system_read, system_close};
std::atomic<const Calls*> current_calls{&SYSTEM_CALLS};

}  // namespace

const Calls& system_calls() noexcept { return SYSTEM_CALLS; }
const Calls& calls() noexcept { return *current_calls.load(std::memory_order_acquire); }

ScopedCalls::ScopedCalls(const Calls& replacement) noexcept
    : previous_(current_calls.exchange(&replacement, std::memory_order_acq_rel)) {}
ScopedCalls::~ScopedCalls() { current_calls.store(previous_, std::memory_order_release); }

}  // namespace posix

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    File dropped(fd_);
    fd_ = other.release();
  }
  return *this;
}

File::~File() {
  // A failed close of a read-only descriptor loses nothing; the descriptor is gone either way.
  if (fd_ >= 0) static_cast<void>(posix::calls().close(fd_));
}

namespace {

QuickLookError system_failure(int errnum) {
  return QuickLookError::read_failed(brindlewick_format::os_error_text(errnum));
}

// The file seen through the read budget: never asks the file for more than the
// budget has left, and reports end of data once it is spent.
class BudgetedFile final : public brindlewick_format::Source {
public:
  BudgetedFile(const File& file, std::uint64_t budget) noexcept : fd_(file.fd()), remaining_(budget) {}

  [[nodiscard]] std::uint64_t remaining() const noexcept { return remaining_; }

  [[nodiscard]] std::expected<std::size_t, brindlewick_format::IoError> read(std::span<std::uint8_t> out) override {
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), remaining_));
    if (wanted == 0) return 0;
    for (;;) {
      const ssize_t got = posix::calls().read(fd_, out.data(), wanted);
      if (got >= 0) {
        // A misbehaving read claiming more than asked must not push the count past the budget.
        const std::size_t n = std::min(static_cast<std::size_t>(got), wanted);
        remaining_ -= n;
        return n;
      }
      if (errno == EINTR) continue;
      return std::unexpected(brindlewick_format::IoError{brindlewick_format::os_error_text(errno)});
    }
  }

private:
  int fd_;
  std::uint64_t remaining_;
};

}  // namespace

std::expected<File, QuickLookError> open_regular(std::string_view path) {
  // The system wants a NUL-terminated name; a NUL inside the bytes would silently name another file.
  if (path.find('\0') != std::string_view::npos) return std::unexpected(system_failure(EINVAL));
  const std::string terminated(path);

  const posix::Calls& sys = posix::calls();
  // Non-blocking, so that opening a named pipe does not wait for a writer.
  const int fd = sys.open(terminated.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(system_failure(errno));
  File file(fd);

  struct stat status{};
  if (sys.fstat(file.fd(), &status) != 0) return std::unexpected(system_failure(errno));
  if ((status.st_mode & S_IFMT) != S_IFREG) return std::unexpected(QuickLookError::read_failed("not a regular file"));
  return file;
}

namespace {

// A reading of the document reader: preview_from_reader or examine_from_reader.
template <class T>
using DocumentRead = std::expected<std::optional<T>, brindlewick_format::FormatError> (*)(
    brindlewick_format::BufferedReader, std::uint64_t, std::uint64_t);

// Runs `read` over the file at `path` seen through the read budget, and gives
// its failures the service's kinds.
template <class T>
std::expected<T, QuickLookError> read_budgeted(std::string_view path, DocumentRead<T> read) {
  const File file = BW_TRY(open_regular(path));

  BudgetedFile budgeted(file, READ_BUDGET);
  auto outcome =
      read(brindlewick_format::BufferedReader(budgeted, READ_BUFFER_SIZE), READER_JSON_LIMIT, READER_DATA_LIMIT);

  if (outcome) {
    if (!outcome->has_value()) return std::unexpected(QuickLookError::no_preview());
    return std::move(**outcome);
  }
  brindlewick_format::FormatError& error = outcome.error();
  if (error.kind() == brindlewick_format::FormatError::Kind::UnpackedTooLarge) {
    return std::unexpected(QuickLookError::over_budget());
  }
  // A reader that failed after spending the whole budget failed because the file
  // was cut short by the budget, whatever it reports.
  if (budgeted.remaining() == 0) return std::unexpected(QuickLookError::over_budget());
  return std::unexpected(QuickLookError::format(std::move(error)));
}

}  // namespace

std::expected<Bytes, QuickLookError> finder_png(std::string_view path) {
  return read_budgeted<Bytes>(path, brindlewick_format::preview_from_reader);
}

std::expected<brindlewick_format::DocumentFacts, QuickLookError> document_facts(std::string_view path) {
  return read_budgeted<brindlewick_format::DocumentFacts>(path, brindlewick_format::examine_from_reader);
}

}  // namespace brindlewick_quicklook
