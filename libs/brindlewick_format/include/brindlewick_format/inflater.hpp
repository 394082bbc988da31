#pragma once
// The one deflate decompressor of the tree, for gzip members and for PNG image
// data alike. Which library inflates is chosen when the tree is configured
// (BW_INFLATER: ISA-L by default, or zlib); both give the same results.
//
// Streaming, with explicit spans: each call takes what it can from the input
// and writes what it can into the output, moving both positions forward, so a
// caller may inflate straight into a buffer of its own, a band at a time.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>

#include "kesto_brindlewick_format/cpu_features.hpp"
#include "kesto_brindlewick_format/isa.hpp"

namespace brindlewick_format {

/// The check value that follows the deflate data, verified once the last block has ended.
enum class DeflateCheck : std::uint8_t {
  Gzip,  ///< CRC-32 and size modulo 2^32, little-endian (a gzip member's trailer)
  Zlib,  ///< Adler-32, big-endian (the end of a zlib stream)
};

/// Why a deflate stream could not be inflated.
enum class InflateFailure : std::uint8_t {
  InvalidBlock,       ///< a block header (type, stored length, code lengths) is invalid
  InvalidSymbol,      ///< a code that the block's codes do not define
  InvalidDistance,    ///< a match reaching back before the start of the stream
  ChecksumMismatch,   ///< the check value (or the gzip size) does not match the output
  InputWithoutOutput, ///< MAX_INPUT_WITHOUT_OUTPUT bytes of input taken without an output byte
  TooManyBlocks,      ///< more blocks than FREE_BLOCKS plus one per OUTPUT_PER_BLOCK bytes of output
  Internal,           ///< the library refused its state or made no progress with input and room
};

/// Compressed bytes (inclusive) that a stream may take without giving an output
/// byte, not counting empty stored and empty fixed-code blocks, which are
/// skipped at little cost. No encoder comes near: a block header is at most a
/// few hundred bytes, and a flush adds five. Without this bound a file within
/// the read budget could hold millions of tiny blocks, each costing the
/// library a fixed amount of work.
inline constexpr std::uint64_t MAX_INPUT_WITHOUT_OUTPUT = std::uint64_t{256} * 1024;

/// Blocks a stream may hold whatever they give, not counting empty stored and
/// empty fixed-code blocks; past them, one block per OUTPUT_PER_BLOCK bytes of
/// output so far. Every block costs the library a fixed amount of work (about
/// a microsecond for a dynamic-code block in ISA-L) however little it writes,
/// so without this bound the work on a file within the read budget would be
/// bounded only by its size. Encoders write blocks of thousands of symbols;
/// the smallest are zlib's at its lowest memory levels, 127 symbols (level 1)
/// or 255 (level 2), each writing at least that many bytes: such streams pass
/// up to about 8.9 MB (level 1) or 19 MB (level 2) of bytes that do not
/// compress, and a sync flush after every byte up to 65,536 bytes.
inline constexpr std::uint64_t FREE_BLOCKS = 65536;
inline constexpr std::uint64_t OUTPUT_PER_BLOCK = 2048;

/// Compressed bytes, and where the next one is taken from.
struct InflateInput {
  std::span<const std::uint8_t> bytes;
  std::size_t pos = 0;
  /// No input follows these bytes. Without it the inflater may take the last
  /// few KiB of the input at a block's start without using them, to hand them
  /// over with the next input (see Inflater::inflate).
  bool last = false;
};

/// Room for inflated bytes, and where the next one goes.
struct InflateOutput {
  std::span<std::uint8_t> bytes;
  std::size_t pos = 0;
};

/// One raw deflate stream followed by its check value.
class Inflater {
public:
  explicit Inflater(DeflateCheck check);
  Inflater(Inflater&&) = delete;
  Inflater& operator=(Inflater&&) = delete;
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  ~Inflater();

  /// Inflates from `in` into `out` until the input is used up, the output is
  /// full, or the stream and its check value have ended (then true). A call
  /// that moves neither position and does not end needs more input. After a
  /// failure every later call fails the same way; the bytes written before it
  /// are good.
  ///
  /// Where a block starts within the last few KiB of input that is not the
  /// last, the inflater may take those bytes and
  /// keep them, to hand them to the library together with the next input:
  /// some libraries decode a block more slowly for the whole of it when they
  /// meet its start near the end of their input. So when the input runs out,
  /// call again (with empty input, `last` set) until a call moves neither
  /// position. Bytes after the check value are not taken, unless an earlier
  /// call took them so, its input not being marked `last`.
  [[nodiscard]] std::expected<bool, InflateFailure> inflate(InflateInput& in, InflateOutput& out);

  /// Whether the stream and its check value have ended.
  [[nodiscard]] bool ended() const noexcept;

  /// Input taken and held back, not yet inflated (see inflate).
  [[nodiscard]] std::size_t held_back() const noexcept;

  /// Bytes of state an inflater holds on the heap, at most.
  [[nodiscard]] static std::size_t state_size() noexcept;

private:
  struct State;
  std::unique_ptr<State> state_;
};

/// The CRC-32 of gzip and PNG, continued over `bytes` from `crc` (0 to start).
[[nodiscard]] std::uint32_t crc32(std::uint32_t crc, std::span<const std::uint8_t> bytes) noexcept;

/// The Adler-32 of zlib, continued over `bytes` from `sum` (1 to start), on
/// the fastest code this processor runs.
[[nodiscard]] std::uint32_t adler32(std::uint32_t sum, std::span<const std::uint8_t> bytes) noexcept;

namespace detail {
/// Adler-32's code for each instruction set: Avx512 is a kernel of ours,
/// Scalar the inflating library's own (which picks its own vector code).
[[nodiscard]] bool adler32_isa_runs_on(kesto_brindlewick_format::Isa isa,
                                       const kesto_brindlewick_format::CpuFeatures& cpu) noexcept;
[[nodiscard]] bool adler32_isa_available(kesto_brindlewick_format::Isa isa) noexcept;
[[nodiscard]] kesto_brindlewick_format::Isa adler32_chosen_isa() noexcept;
/// adler32 on `isa` (on the chosen set if `isa` is not available), for tests and benchmarks.
[[nodiscard]] std::uint32_t adler32_on(kesto_brindlewick_format::Isa isa, std::uint32_t sum,
                                       std::span<const std::uint8_t> bytes) noexcept;
}  // namespace detail

}  // namespace brindlewick_format
