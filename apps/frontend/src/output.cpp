// Output files: straight into FIFOs, devices and descriptors, in place for a
// caller's own file, otherwise through a temporary sibling and rename(2).

#include "brindlewick_frontend/output.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>

#include "brindlewick_frontend/os_error.hpp"

namespace brindlewick_frontend {
namespace {

// Most symbolic links followed from an output path to its file, as the
// kernel's own limit for one lookup (inclusive).
constexpr int MAX_LINK_HOPS = 40;
// Names tried before a temporary is given up; a clash is already rare.
constexpr int TEMPORARY_NAME_TRIES = 100;
constexpr std::size_t TEMPORARY_RANDOM_CHARS = 6;

std::unexpected<std::string> system_failure(int errnum) { return std::unexpected(os_error_text(errnum)); }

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

// The temporaries that exist now. Kept under a lock that is never taken in a
// signal handler: one thread waits for the signals and cleans up as ordinary code.
struct Registry {
  std::mutex lock;
  std::unordered_set<std::string> paths;
  bool stopping = false;
};

Registry& registry() {
  static Registry* const one = new Registry;  // never destroyed: the cleanup thread outlives main
  return *one;
}

std::string folder_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash + 1));
}

std::string_view name_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::optional<std::string> real_folder(std::string_view path) {
  std::string folder = folder_of(path);
  if (folder.empty()) folder = ".";
  char resolved[PATH_MAX];
  if (::realpath(folder.c_str(), resolved) == nullptr) return std::nullopt;
  std::string out(resolved);
  if (!out.ends_with('/')) out += '/';
  return out;
}

// Whether a path, its folder resolved, is an entry of a process's descriptor
// table (/proc/N/fd/M or /proc/N/task/T/fd/M; /dev/fd, /dev/stdout and
// /proc/self lead there).
bool is_descriptor_entry(std::string_view path) {
  auto digits = [](std::string_view& s) {
    std::size_t n = 0;
    while (n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
    s.remove_prefix(n);
    return n > 0;
  };
  const auto folder = real_folder(path);
  if (!folder) return false;
  std::string_view rest = *folder;
  if (!rest.starts_with("/proc/")) return false;
  rest.remove_prefix(6);
  if (!digits(rest)) return false;
  if (rest.starts_with("/task/")) {
    rest.remove_prefix(6);
    if (!digits(rest)) return false;
  }
  return rest == "/fd/" && !name_of(path).empty();
}

struct Followed {
  std::string path;  // the last link's target, or the path itself
  bool descriptor = false;
};

// Follows the symbolic links from `path` to what they end at.
std::expected<Followed, int> follow_links(std::string path) {
  for (int hop = 0; hop <= MAX_LINK_HOPS; ++hop) {
    // A descriptor entry reads as a link to a name like "pipe:[1234]", which
    // is no path; it stops the walk.
    if (is_descriptor_entry(path)) return Followed{std::move(path), true};
    struct stat info{};
    if (::lstat(path.c_str(), &info) != 0) {
      if (errno == ENOENT) return Followed{std::move(path), false};
      return std::unexpected(errno);
    }
    if (!S_ISLNK(info.st_mode)) return Followed{std::move(path), false};
    std::array<char, PATH_MAX> target{};
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return std::unexpected(errno);
    if (static_cast<std::size_t>(n) == target.size()) return std::unexpected(ENAMETOOLONG);
    std::string next(target.data(), static_cast<std::size_t>(n));
    path = next.starts_with('/') ? std::move(next) : folder_of(path) + next;
  }
  return std::unexpected(ELOOP);
}

std::expected<void, std::string> write_straight(const std::string& path, std::span<const std::uint8_t> bytes) {
  // Appending, so that a file behind a descriptor keeps what it was given before.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return system_failure(errno);
  bool ok = write_all(fd, bytes);
  int failure = ok ? 0 : errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    failure = errno;
  }
  if (!ok) return system_failure(failure);
  return {};
}

std::expected<void, std::string> write_in_place(const std::string& path, std::span<const std::uint8_t> bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return system_failure(errno);
  bool ok = write_all(fd, bytes) && ::fsync(fd) == 0;
  const int failure = ok ? 0 : errno;
  // A partial picture is worse than none: the caller reads an empty file as a failure.
  if (!ok) (void)::ftruncate(fd, 0);
  if (::close(fd) != 0 && ok) return system_failure(errno);
  if (!ok) return system_failure(failure);
  return {};
}

std::expected<void, std::string> replace(const std::string& path, const struct stat* old,
                                         std::span<const std::uint8_t> bytes) {
  // The temporary file lies in the target's own folder, so the rename cannot
  // cross file systems; its name is fixed in length, so a target name near the
  // system's limit still gets one.
  auto temporary = Temporary::create(folder_of(path));
  if (!temporary) return system_failure(temporary.error());
  if (old != nullptr) {
    // The replacement keeps who may read and write it (not set-id bits, which
    // belong to a program, not a picture); the owner only where we may give it.
    (void)::fchown(temporary->fd(), old->st_uid, old->st_gid);
    if (::fchmod(temporary->fd(), old->st_mode & 0777) != 0) return system_failure(errno);
  }
  if (!write_all(temporary->fd(), bytes)) return system_failure(errno);
  if (auto committed = temporary->commit(path); !committed) return system_failure(committed.error());
  return {};
}

char random_char(std::uint64_t& state) {
  constexpr std::string_view ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // xorshift64*: names need only be unlikely to clash, O_EXCL makes them safe.
  state ^= state >> 12;
  state ^= state << 25;
  state ^= state >> 27;
  return ALPHABET[(state * 0x2545F4914F6CDD1DULL >> 32) % ALPHABET.size()];
}

}  // namespace

std::expected<Temporary, int> Temporary::create(std::string_view folder) {
  static std::atomic<std::uint64_t> counter{0};
  std::uint64_t state = (static_cast<std::uint64_t>(::getpid()) << 32) ^
                        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                        (counter.fetch_add(1, std::memory_order_relaxed) * 0x9E3779B97F4A7C15ULL);
  if (state == 0) state = 1;
  Registry& live = registry();
  for (int attempt = 0; attempt < TEMPORARY_NAME_TRIES; ++attempt) {
    std::string path = std::string(folder) + std::string(TEMPORARY_PREFIX);
    for (std::size_t i = 0; i < TEMPORARY_RANDOM_CHARS; ++i) path += random_char(state);
    // Made and registered under the lock, so that the cleanup after a signal
    // sees every temporary that exists.
    std::lock_guard guard(live.lock);
    if (live.stopping) return std::unexpected(EINTR);
    // A plain create with mode 0666 lets the kernel apply the umask.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return std::unexpected(errno);
    }
    try {
      live.paths.insert(path);
    } catch (...) {
      ::close(fd);
      ::unlink(path.c_str());
      return std::unexpected(ENOMEM);
    }
    return Temporary(fd, std::move(path));
  }
  return std::unexpected(EEXIST);
}

Temporary::Temporary(Temporary&& other) noexcept : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {
  other.path_.clear();
}

Temporary::~Temporary() { discard(); }

void Temporary::discard() noexcept {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (path_.empty()) return;
  ::unlink(path_.c_str());
  Registry& live = registry();
  std::lock_guard guard(live.lock);
  live.paths.erase(path_);
  path_.clear();
}

std::expected<void, int> Temporary::commit(const std::string& target) {
  int failure = 0;
  if (::fsync(fd_) != 0) failure = errno;
  if (::close(std::exchange(fd_, -1)) != 0 && failure == 0) failure = errno;
  if (failure == 0 && ::rename(path_.c_str(), target.c_str()) != 0) failure = errno;
  if (failure != 0) {
    discard();
    return std::unexpected(failure);
  }
  Registry& live = registry();
  std::lock_guard guard(live.lock);
  live.paths.erase(path_);
  path_.clear();
  return {};
}

std::expected<void, std::string> write_whole(std::string_view target, std::span<const std::uint8_t> bytes,
                                             Existing existing) {
  if (target == "-") {
    if (!write_all(STDOUT_FILENO, bytes)) return system_failure(errno);
    return {};
  }
  auto followed = follow_links(std::string(target));
  if (!followed) return system_failure(followed.error());
  const std::string& path = followed->path;
  if (followed->descriptor) return write_straight(path, bytes);

  struct stat info{};
  if (::stat(path.c_str(), &info) != 0) {
    if (errno != ENOENT) return system_failure(errno);
    return replace(path, nullptr, bytes);
  }
  if (S_ISDIR(info.st_mode)) return system_failure(EISDIR);
  if (!S_ISREG(info.st_mode)) return write_straight(path, bytes);
  if (existing == Existing::WriteInPlace) return write_in_place(path, bytes);
  return replace(path, &info, bytes);
}

std::optional<FileIdentity> identity_of(std::string_view path) {
  struct stat info{};
  const int status = path == "-" ? ::fstat(STDOUT_FILENO, &info) : ::stat(std::string(path).c_str(), &info);
  if (status != 0) return std::nullopt;
  return FileIdentity{info.st_dev, info.st_ino};
}

std::optional<std::string> place_of(std::string_view path) {
  auto folder = real_folder(path);
  if (!folder) return std::nullopt;
  return *folder + std::string(name_of(path));
}

bool same_file(std::string_view a, std::string_view b) {
  const auto first = identity_of(a);
  const auto second = identity_of(b);
  if (first && second) return *first == *second;
  if (first.has_value() != second.has_value() || a == "-" || b == "-") return false;
  const auto here = place_of(a);
  return here && here == place_of(b);
}

void remove_temporaries_on_signals() {
  static std::once_flag once;
  std::call_once(once, [] {
    ::signal(SIGPIPE, SIG_IGN);
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    // Blocked here, so in every thread started later; the one thread below takes them.
    if (::pthread_sigmask(SIG_BLOCK, &stops, nullptr) != 0) return;
    try {
      std::thread([stops] {
        int signal_number = 0;
        while (::sigwait(&stops, &signal_number) != 0) {
        }
        Registry& live = registry();
        // Held until the process ends, so that no temporary is made or renamed after.
        live.lock.lock();
        live.stopping = true;
        for (const std::string& path : live.paths) ::unlink(path.c_str());
        // End as the signal would have ended the process.
        ::signal(signal_number, SIG_DFL);
        ::pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
        ::raise(signal_number);
        std::_Exit(128 + signal_number);
      }).detach();
    } catch (const std::system_error&) {
      ::pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
    }
  });
}

}  // namespace brindlewick_frontend
