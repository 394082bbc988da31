#pragma once
// The gzip decompressor: one member, read lazily from a buffered source.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>

#include "brindlewick_format/stream.hpp"

namespace brindlewick_format {

/// The decompressed bytes of the first gzip member of a borrowed source.
/// Decompresses only as far as its reads ask; the header, the CRC-32 and the
/// size in the trailer are verified, and compressed data that ends before the
/// trailer is a read failure, not an early end. Bytes after the member are
/// never looked at.
class GzipDecoder final : public Source {
public:
  explicit GzipDecoder(BufferedSource& compressed);
  GzipDecoder(GzipDecoder&&) = delete;
  GzipDecoder& operator=(GzipDecoder&&) = delete;
  GzipDecoder(const GzipDecoder&) = delete;
  GzipDecoder& operator=(const GzipDecoder&) = delete;
  ~GzipDecoder() override;

  /// Decompresses into `out`; 0 once the member's trailer has been verified.
  /// After a failure every later read fails the same way.
  [[nodiscard]] std::expected<std::size_t, IoError> read(std::span<std::uint8_t> out) override;

  /// Decompressed bytes given out so far.
  [[nodiscard]] std::uint64_t total_out() const noexcept { return total_out_; }

  /// Bytes of decompressor state this decoder holds on the heap.
  [[nodiscard]] static std::size_t state_size() noexcept;

private:
  struct State;
  BufferedSource* compressed_;
  std::unique_ptr<State> state_;
  std::uint64_t total_out_ = 0;
};

}  // namespace brindlewick_format
