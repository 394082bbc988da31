#pragma once
// Finding the embedded preview of a document on disk, within a read budget.

#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "brindlewick_quicklook/error.hpp"

namespace brindlewick_quicklook {

using Bytes = std::vector<std::uint8_t>;

/// Most bytes read from the document file in one request (32 MiB, inclusive).
inline constexpr std::uint64_t READ_BUDGET = 33'554'432;
/// Buffer of the reader handed to the document reader.
inline constexpr std::size_t READ_BUFFER_SIZE = 8'192;
/// Limits passed to the document reader on the JSON text and on the data after it.
inline constexpr std::uint64_t READER_JSON_LIMIT = 16'777'216;
inline constexpr std::uint64_t READER_DATA_LIMIT = 16'777'216;

/// An open file descriptor with one owner; closed when the owner goes.
class File {
public:
  File() noexcept = default;
  explicit File(int fd) noexcept : fd_(fd) {}
  File(File&& other) noexcept : fd_(other.release()) {}
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  [[nodiscard]] int fd() const noexcept { return fd_; }
  [[nodiscard]] explicit operator bool() const noexcept { return fd_ >= 0; }
  /// Gives up ownership without closing.
  int release() noexcept {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

private:
  int fd_ = -1;
};

/// Opens `path` (raw bytes, no terminating NUL) read-only, non-blocking and
/// close-on-exec, and refuses anything but a regular file.
[[nodiscard]] std::expected<File, QuickLookError> open_regular(std::string_view path);

/// The embedded preview's bytes exactly as stored in the document at `path`.
[[nodiscard]] std::expected<Bytes, QuickLookError> finder_png(std::string_view path);

}  // namespace brindlewick_quicklook
