#pragma once
// Writing a result whole or not at all, into the kind of file the output is,
// and never over a file the program reads.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace brindlewick_frontend {

/// What becomes of an output that already exists as a regular file.
enum class Existing : std::uint8_t {
  /// Replaced whole: a temporary file beside it, synced, renamed over it.
  Replace,
  /// Written in place, because the caller owns the file and may read it
  /// through a descriptor it holds (the desktop thumbnailer's OUTPUT):
  /// truncated, written and synced; emptied again when writing fails.
  WriteInPlace,
};

/// Writes `bytes`, made whole beforehand, to `target`:
/// - "-" is standard output;
/// - a FIFO, a device or a descriptor path (/dev/stdout, /proc/self/fd/N, or a
///   link to one) gets them written straight in, opened without creating or
///   truncating (appending, for a regular file behind a descriptor);
/// - a new path, or an existing regular file (links followed, so a link keeps
///   pointing at it), is replaced whole through a temporary file in its own
///   folder, which keeps the permission bits of the file it replaces, or else
///   those of a plain create under the umask; with Existing::WriteInPlace an
///   existing regular file is written in place instead.
/// Fails with the system's error text, leaving a replaced file as it was.
[[nodiscard]] std::expected<void, std::string> write_whole(std::string_view target, std::span<const std::uint8_t> bytes,
                                                           Existing existing = Existing::Replace);

/// Which file a path names: its device and inode.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

/// The file `path` names, links followed ("-" is standard output); nullopt
/// when there is none (or it can't be looked at).
[[nodiscard]] std::optional<FileIdentity> identity_of(std::string_view path);

/// Where `path` would be made: the real path of its folder (links and ".."
/// resolved) joined with its name; nullopt when the folder can't be resolved.
/// Two paths of one place name the same file once either is made.
[[nodiscard]] std::optional<std::string> place_of(std::string_view path);

/// Whether `a` and `b` name one file: the same identity when both exist, the
/// same place otherwise.
[[nodiscard]] bool same_file(std::string_view a, std::string_view b);

/// Ignores SIGPIPE, so that a write to a closed pipe fails with EPIPE, and has
/// SIGINT and SIGTERM remove the temporary files of unfinished writes before
/// they end the process as they would have. Call it at the start of main,
/// before any other thread starts; later calls do nothing.
void remove_temporaries_on_signals();

/// The name every temporary file of write_whole starts with.
inline constexpr std::string_view TEMPORARY_PREFIX = ".brindlewick-preview-";

/// A temporary file in a folder, removed unless it is renamed over a target;
/// while it exists, SIGINT and SIGTERM remove it (see remove_temporaries_on_signals).
class Temporary {
public:
  /// Makes a new file in `folder` ("" for the current one, else ending in '/'),
  /// with mode 0666 under the umask; errno on failure.
  [[nodiscard]] static std::expected<Temporary, int> create(std::string_view folder);

  Temporary(Temporary&& other) noexcept;
  Temporary& operator=(Temporary&&) = delete;
  Temporary(const Temporary&) = delete;
  Temporary& operator=(const Temporary&) = delete;
  ~Temporary();

  [[nodiscard]] int fd() const noexcept { return fd_; }
  [[nodiscard]] const std::string& path() const noexcept { return path_; }

  /// Syncs and closes the file and renames it to `target`; errno on failure,
  /// after which the file is gone.
  [[nodiscard]] std::expected<void, int> commit(const std::string& target);

private:
  Temporary(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  void discard() noexcept;

  int fd_ = -1;
  std::string path_;
};

}  // namespace brindlewick_frontend
