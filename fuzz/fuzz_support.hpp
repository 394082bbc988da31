#pragma once
// What every fuzz target shares: a check that aborts with a message (so that
// the fuzzer records the input), and small sources and helpers.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "brindlewick_format/stream.hpp"

#define BW_FUZZ_CHECK(cond)                                                            \
  do {                                                                                 \
    if (!(cond)) {                                                                     \
      std::fprintf(stderr, "%s:%d: property broken: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                    \
    }                                                                                  \
  } while (false)

namespace bw_fuzz {

/// A failure message must be one non-empty line. The one exception is a
/// format identifier quoted from the document ("format is `...`" at the end),
/// which the message shows exactly as found, line breaks and all.
[[nodiscard]] inline bool one_line(std::string_view message) {
  constexpr std::string_view quoted = "format is `";
  if (const auto at = message.find(quoted); at != std::string_view::npos && message.ends_with('`')) {
    message = message.substr(0, at + quoted.size());
  }
  return !message.empty() && message.find('\n') == std::string_view::npos &&
         message.find('\r') == std::string_view::npos;
}

/// Reads borrowed bytes in chunks of at most `chunk` bytes, so that every
/// refill boundary the fuzzer picks is exercised.
class ChunkedSource final : public brindlewick_format::Source {
public:
  ChunkedSource(std::span<const std::uint8_t> bytes, std::size_t chunk) noexcept
      : rest_(bytes), chunk_(std::max<std::size_t>(chunk, 1)) {}

  [[nodiscard]] std::expected<std::size_t, brindlewick_format::IoError> read(std::span<std::uint8_t> out) override {
    const std::size_t n = std::min({out.size(), rest_.size(), chunk_});
    std::copy_n(rest_.begin(), n, out.begin());
    rest_ = rest_.subspan(n);
    consumed_ += n;
    return n;
  }
  [[nodiscard]] std::size_t consumed() const noexcept { return consumed_; }

private:
  std::span<const std::uint8_t> rest_;
  std::size_t chunk_;
  std::size_t consumed_ = 0;
};

/// Takes bytes off the front of the input to steer a target.
class Steering {
public:
  explicit Steering(std::span<const std::uint8_t> input) noexcept : rest_(input) {}
  [[nodiscard]] std::uint8_t byte() noexcept {
    if (rest_.empty()) return 0;
    const std::uint8_t b = rest_.front();
    rest_ = rest_.subspan(1);
    return b;
  }
  [[nodiscard]] std::uint16_t u16() noexcept {
    const auto lo = byte();
    return static_cast<std::uint16_t>(lo | (byte() << 8));
  }
  [[nodiscard]] std::span<const std::uint8_t> rest() const noexcept { return rest_; }

private:
  std::span<const std::uint8_t> rest_;
};

/// A file with the given bytes in the temporary directory, removed on scope exit.
class ScratchFile {
public:
  explicit ScratchFile(std::span<const std::uint8_t> bytes);
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  ~ScratchFile();
  [[nodiscard]] const std::string& path() const noexcept { return path_; }

private:
  std::string path_;
};

/// The lowest free file descriptor: unchanged across a call that leaks none.
[[nodiscard]] int lowest_free_fd();

/// Rewrites the checksum of every whole chunk of a PNG file to match its type
/// and data, so that mutations reach past the chunk checks into the image data.
void repair_png_checksums(std::span<std::uint8_t> png) noexcept;

/// Whether `bytes` begin with a gzip member that zlib decodes to its end,
/// header and trailer checks included; what follows the member is not read.
[[nodiscard]] bool sound_gzip_member(std::span<const std::uint8_t> bytes);

}  // namespace bw_fuzz
