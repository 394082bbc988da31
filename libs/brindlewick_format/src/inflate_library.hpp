#pragma once
// What the inflater needs from the library that inflates: one adapter per
// library (isal/, zlib/), of which the build compiles one.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "brindlewick_format/inflater.hpp"

namespace brindlewick_format::detail {

/// Bits of the stream that have been read from the input but not decoded:
/// `count` of them (at most 64), the next one lowest. The lowest count % 8 bits
/// are the rest of a byte; above them come whole bytes.
struct HeldBits {
  std::uint64_t value = 0;
  unsigned count = 0;
};

class InflateLibrary {
public:
  enum class Stop : std::uint8_t {
    Going,          ///< input used up, output full, or part of a block decoded
    BetweenBlocks,  ///< a block has ended and the next header is not read yet
    Ended,          ///< the stream and its check value have ended
  };
  struct Step {
    std::size_t taken = 0;
    std::size_t given = 0;
    Stop stop = Stop::Going;
    /// Set when the data is bad; what was taken and given before it still counts.
    std::optional<InflateFailure> failure;
  };

  explicit InflateLibrary(DeflateCheck check);
  InflateLibrary(InflateLibrary&&) = delete;
  InflateLibrary& operator=(InflateLibrary&&) = delete;
  InflateLibrary(const InflateLibrary&) = delete;
  InflateLibrary& operator=(const InflateLibrary&) = delete;
  ~InflateLibrary();

  /// Inflates from `in` into `out` (each at most 4 GiB - 1).
  [[nodiscard]] Step run(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);

  /// Between blocks, with nothing of the next header taken in: takes out the
  /// bits the library holds, to be looked at; put_bits gives them back.
  [[nodiscard]] bool between_blocks() const noexcept;
  [[nodiscard]] HeldBits take_bits() noexcept;
  /// Gives the library bits to decode before its input; at most 7, between blocks.
  void put_bits(HeldBits bits) noexcept;

  [[nodiscard]] static std::size_t state_size() noexcept;

  /// Whether run() returns at every block boundary; otherwise the inflater
  /// looks for runs of empty blocks in the input and stops the library there.
  static const bool STOPS_AT_EVERY_BLOCK;

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// The first position at or after `from` where `bytes` look like a run of
/// empty blocks (bytes of at most one set bit, or a stored block's lengths 0
/// and 0xFFFF), or bytes.size(). Encoders' blocks rarely look like that, and
/// where one does, nothing is lost but a little time.
[[nodiscard]] std::size_t find_empty_block_run(std::span<const std::uint8_t> bytes, std::size_t from) noexcept;

/// Why skip_empty_blocks stopped.
enum class SkipStop : std::uint8_t {
  Block,      ///< at a block that is not an empty, non-final stored or fixed-code block
  NeedInput,  ///< every input bit is held and they do not settle the next block
};

/// Skips, from the block boundary that `held` and then in.bytes[in.pos..]
/// describe, every empty stored block and every empty fixed-code block that is
/// not the last. Leaves in `held` the bits from the stop onwards that were held
/// or are taken from `in`: at a block, fewer than 8 unless the stop lies among
/// the bits held before; when it needs more input, all of the input (fewer
/// than 42 bits).
[[nodiscard]] SkipStop skip_empty_blocks(HeldBits& held, InflateInput& in) noexcept;

}  // namespace brindlewick_format::detail
