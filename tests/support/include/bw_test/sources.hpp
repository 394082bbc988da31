#pragma once
// Sources for streaming tests: odd chunk sizes, injected failures, counting,
// and a gzip stream generated as it is read.

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

#include "brindlewick_format/stream.hpp"

namespace bw_test {

/// Serves `bytes` in reads whose sizes cycle through `chunks`, and fails with
/// `failure` once `fail_at` bytes have been served.
class ScriptedSource final : public brindlewick_format::Source {
public:
  explicit ScriptedSource(std::span<const std::uint8_t> bytes, std::vector<std::size_t> chunks = {SIZE_MAX},
                          std::optional<std::size_t> fail_at = std::nullopt,
                          brindlewick_format::IoError failure = {"injected failure"})
      : bytes_(bytes.begin(), bytes.end()),
        chunks_(std::move(chunks)),
        fail_at_(fail_at),
        failure_(std::move(failure)) {}

  std::expected<std::size_t, brindlewick_format::IoError> read(std::span<std::uint8_t> out) override {
    ++reads_;
    if (out.empty()) return 0;
    if (fail_at_ && pos_ >= *fail_at_) return std::unexpected(failure_);
    std::size_t n =
        std::min({out.size(), bytes_.size() - pos_, std::max<std::size_t>(chunks_[next_++ % chunks_.size()], 1)});
    if (fail_at_) n = std::min(n, *fail_at_ - pos_);
    if (n != 0) std::memcpy(out.data(), bytes_.data() + pos_, n);
    pos_ += n;
    return n;
  }

  /// Bytes served so far.
  [[nodiscard]] std::size_t served() const noexcept { return pos_; }
  [[nodiscard]] std::size_t reads() const noexcept { return reads_; }

private:
  std::vector<std::uint8_t> bytes_;
  std::vector<std::size_t> chunks_;
  std::optional<std::size_t> fail_at_;
  brindlewick_format::IoError failure_;
  std::size_t pos_ = 0;
  std::size_t next_ = 0;
  std::size_t reads_ = 0;
};

/// Counts the bytes that pass through a borrowed source.
class CountingSource final : public brindlewick_format::Source {
public:
  explicit CountingSource(brindlewick_format::Source& inner) : inner_(&inner) {}
  std::expected<std::size_t, brindlewick_format::IoError> read(std::span<std::uint8_t> out) override {
    auto got = inner_->read(out);
    if (got) count_ += *got;
    return got;
  }
  [[nodiscard]] std::uint64_t count() const noexcept { return count_; }

private:
  brindlewick_format::Source* inner_;
  std::uint64_t count_ = 0;
};

/// A gzip member holding `size` copies of `fill`, compressed only as far as it
/// is read, so a stream that unpacks to gigabytes costs what is consumed.
class GzipBombSource final : public brindlewick_format::Source {
public:
  GzipBombSource(std::uint64_t size, std::uint8_t fill) : left_(size) {
    std::fill(plain_.begin(), plain_.end(), fill);
    if (deflateInit2(&z_, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
      throw std::runtime_error("deflateInit2");
  }
  GzipBombSource(const GzipBombSource&) = delete;
  GzipBombSource& operator=(const GzipBombSource&) = delete;
  ~GzipBombSource() override { deflateEnd(&z_); }

  std::expected<std::size_t, brindlewick_format::IoError> read(std::span<std::uint8_t> out) override {
    if (done_ || out.empty()) return 0;
    z_.next_out = out.data();
    z_.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size(), 1u << 30));
    while (z_.avail_out != 0 && !done_) {
      if (z_.avail_in == 0 && left_ != 0) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left_, plain_.size()));
        z_.next_in = plain_.data();
        z_.avail_in = static_cast<uInt>(n);
        left_ -= n;
      }
      const int rc = deflate(&z_, left_ == 0 ? Z_FINISH : Z_NO_FLUSH);
      if (rc == Z_STREAM_END) done_ = true;
      else if (rc != Z_OK && rc != Z_BUF_ERROR) throw std::runtime_error("deflate");
    }
    const std::size_t produced = out.size() - z_.avail_out;
    compressed_ += produced;
    return produced;
  }

  /// Compressed bytes handed out so far.
  [[nodiscard]] std::uint64_t compressed() const noexcept { return compressed_; }

private:
  z_stream z_{};
  std::array<std::uint8_t, 1 << 16> plain_{};
  std::uint64_t left_;
  std::uint64_t compressed_ = 0;
  bool done_ = false;
};

}  // namespace bw_test
