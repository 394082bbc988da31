#pragma once
// What the inflater needs from the library that inflates: one adapter per
// library (isal/, zlib/), of which the build compiles one. The library sees raw
// deflate data only; the inflater reads the check value after it.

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

/// One raw deflate stream, inflated a block at a time: the library returns at
/// the end of every block, so that the inflater sees every block header.
class InflateLibrary {
public:
  struct Step {
    std::size_t taken = 0;
    std::size_t given = 0;
    /// A block that is not the last has ended; take_bits() gives the bits after it.
    bool block_ended = false;
    /// The last block has ended; take_bits() gives the whole bytes read past it.
    bool ended = false;
    /// Set when the data is bad; what was taken and given before it still counts.
    std::optional<InflateFailure> failure;
  };

  InflateLibrary();
  InflateLibrary(InflateLibrary&&) = delete;
  InflateLibrary& operator=(InflateLibrary&&) = delete;
  InflateLibrary(const InflateLibrary&) = delete;
  InflateLibrary& operator=(const InflateLibrary&) = delete;
  ~InflateLibrary();

  /// Inflates from `in` into `out` (each at most 4 GiB - 1), stopping at the
  /// end of the block under way at the latest.
  [[nodiscard]] Step run(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);

  /// Right after a block has ended: takes out the bits the library holds, to
  /// be looked at; begin_block and put_bits give them back. After the last
  /// block: the whole bytes read past it.
  [[nodiscard]] HeldBits take_bits() noexcept;
  /// Called with the bits from a block's header on (at least its three first
  /// bits) before they are handed over; the library may mark them or take the
  /// three bits itself.
  void begin_block(HeldBits& bits) noexcept;
  /// Gives the library bits to decode before its input, between blocks: at
  /// most MAX_PUT_BITS of them.
  void put_bits(HeldBits bits) noexcept;
  static const unsigned MAX_PUT_BITS;
  /// Input that a coded block is best handed over with: a library that
  /// chooses how to build a block's tables by how much input it sees then
  /// builds slower ones for a block it sees near the end of its input (0:
  /// one that does not).
  static const std::size_t HEADER_INPUT;
  /// Between blocks: output the inflater wrote itself (a stored block's
  /// bytes), which later blocks may copy from. At most the window's size.
  void add_to_window(std::span<const std::uint8_t> bytes) noexcept;

  /// The check value of gzip (CRC-32) or zlib (Adler-32) continued over `bytes`.
  [[nodiscard]] static std::uint32_t check_start(DeflateCheck check) noexcept;
  [[nodiscard]] static std::uint32_t check_update(DeflateCheck check, std::uint32_t sum,
                                                  std::span<const std::uint8_t> bytes) noexcept;

  [[nodiscard]] static std::size_t state_size() noexcept;

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// Why skip_empty_blocks stopped.
enum class SkipStop : std::uint8_t {
  Block,      ///< at a block that is not an empty, non-final stored or fixed-code block
  NeedInput,  ///< every input bit is held and they do not settle the next block
};

/// Skips, from the block boundary that `held` and then in.bytes[in.pos..]
/// describe, every empty stored block and every empty fixed-code block that is
/// not the last. Leaves in `held` the bits from the stop onwards that were held
/// or are taken from `in`: at a block, from 3 to 10 unless the stop lies among
/// the bits held before; when it needs more input, all of the input (fewer
/// than 42 bits).
[[nodiscard]] SkipStop skip_empty_blocks(HeldBits& held, InflateInput& in) noexcept;

}  // namespace brindlewick_format::detail
