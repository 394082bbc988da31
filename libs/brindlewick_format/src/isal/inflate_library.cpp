// The inflater on ISA-L (the default), on raw deflate data.
//
// ISA-L decodes block after block until its input or output runs out; it
// stops after a block only when the block is the last. So every block is
// handed over marked as the last (its header's first bit set); where ISA-L has
// finished such a block, it is set back to read the next header, keeping the
// window as it would have itself had the block not been the last.
#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <cstring>

#include "inflate_library.hpp"

namespace brindlewick_format {
namespace detail {
namespace {

InflateFailure failure_of(int code) noexcept {
  switch (code) {
    case ISAL_INVALID_BLOCK: return InflateFailure::InvalidBlock;
    case ISAL_INVALID_SYMBOL: return InflateFailure::InvalidSymbol;
    case ISAL_INVALID_LOOKBACK: return InflateFailure::InvalidDistance;
    default: return InflateFailure::Internal;
  }
}

constexpr std::int32_t WINDOW = ISAL_DEF_HIST_SIZE;
// Output ISA-L decodes into its own buffer, after the window, before it writes
// straight into the caller's output; it must be a whole window for the
// caller's output to hold the window once ISA-L writes there.
constexpr std::int32_t DECODE_ROOM = 2 * WINDOW;
// Output that may pile up after the window before it is shifted down.
constexpr std::int32_t PILE = WINDOW / 2;

// What ISA-L does with its window at the end of a call that did not end the
// stream: the last 32 KiB of output kept at the front of its own buffer, copied
// from the caller's output when this call wrote that much, otherwise shifted
// down within the buffer. The shift moves a whole window, which would cost
// more than a small block itself: the output of small blocks piles up behind
// the window instead, and run() keeps ISA-L from writing straight into the
// caller's output while it does.
void keep_window(inflate_state& z, std::size_t given) noexcept {
  if (z.tmp_out_valid == z.tmp_out_processed && given >= static_cast<std::size_t>(WINDOW)) {
    std::memcpy(z.tmp_out_buffer, z.next_out - WINDOW, WINDOW);
    z.tmp_out_valid = WINDOW;
    z.tmp_out_processed = WINDOW;
  } else if (z.tmp_out_processed >= WINDOW && z.tmp_out_valid > WINDOW + PILE) {
    const std::int32_t shift = std::min(z.tmp_out_valid - WINDOW, z.tmp_out_processed);
    std::memmove(z.tmp_out_buffer, z.tmp_out_buffer + shift, static_cast<std::size_t>(z.tmp_out_valid - shift));
    z.tmp_out_valid -= shift;
    z.tmp_out_processed -= shift;
  }
}

// A fixed-code block's header: BTYPE 01 after the BFINAL bit.
constexpr std::uint64_t FIXED_BLOCK_TYPE = 0b010;
constexpr unsigned HEADER_BITS = 3;

}  // namespace

struct InflateLibrary::Impl {
  inflate_state state;
  /// The block under way was marked as the last by begin_block, and is not.
  bool marked = false;
  /// ISA-L's codes are the fixed ones, set up for the last coded block.
  bool fixed_codes = false;
};

// Zeroed, not only initialised by ISA-L: a match that reaches back before the
// start of the stream is copied from the state itself before ISA-L reports the
// distance, and those bytes are given out; uninitialised, they would carry
// whatever the heap held before into the document's text.
InflateLibrary::InflateLibrary() : impl_(std::make_unique<Impl>()) {
  isal_inflate_init(&impl_->state);
  impl_->state.crc_flag = IGZIP_DEFLATE;
}

InflateLibrary::~InflateLibrary() = default;

std::size_t InflateLibrary::state_size() noexcept { return sizeof(Impl); }

InflateLibrary::Step InflateLibrary::run(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
  inflate_state& z = impl_->state;
  // ISA-L reads its input through a pointer to non-const but never writes it.
  z.next_in = const_cast<std::uint8_t*>(in.data());
  z.avail_in = static_cast<std::uint32_t>(in.size());
  z.next_out = out.data();
  // With output piled up behind the window, no more than its own buffer holds
  // (see keep_window).
  const bool piled = z.tmp_out_valid > WINDOW && z.tmp_out_valid == z.tmp_out_processed;
  const std::size_t room =
      piled ? std::min(out.size(), static_cast<std::size_t>(DECODE_ROOM - z.tmp_out_valid)) : out.size();
  z.avail_out = static_cast<std::uint32_t>(room);
  const int code = isal_inflate(&z);
  Step step{in.size() - z.avail_in, room - z.avail_out, false, false, std::nullopt};
  if (code < 0 || code == ISAL_NEED_DICT) {
    step.failure = failure_of(code);
  } else if (z.block_state == ISAL_BLOCK_FINISH) {
    if (impl_->marked) {
      keep_window(z, step.given);
      z.block_state = ISAL_BLOCK_NEW_HDR;
      z.bfinal = 0;
      impl_->marked = false;
      step.block_ended = true;
    } else {
      step.ended = true;
    }
  }
  z.next_in = nullptr;
  z.avail_in = 0;
  return step;
}

HeldBits InflateLibrary::take_bits() noexcept {
  inflate_state& z = impl_->state;
  auto count = static_cast<unsigned>(std::max(z.read_in_length, 0));
  std::uint64_t value =
      count == 0 ? 0 : z.read_in & (count >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1);
  if (z.block_state == ISAL_BLOCK_FINISH) {
    // Past the last block only whole bytes count; the rest of its last byte is padding.
    value >>= count % 8;
    count -= count % 8;
  }
  z.read_in = 0;
  z.read_in_length = 0;
  return {value, count};
}

void InflateLibrary::begin_block(HeldBits& bits) noexcept {
  Impl& m = *impl_;
  m.marked = (bits.value & 1) == 0;
  bits.value |= 1;
  const std::uint64_t type = bits.value & 0b110;
  if (type == FIXED_BLOCK_TYPE && m.fixed_codes && bits.count >= HEADER_BITS) {
    // ISA-L would copy its tables of the fixed codes again (20 KiB), which
    // are still in place: the block's data is decoded straight away.
    bits.value >>= HEADER_BITS;
    bits.count -= HEADER_BITS;
    m.state.bfinal = 1;
    m.state.block_state = ISAL_BLOCK_CODED;
  } else if (type != 0) {
    m.fixed_codes = type == FIXED_BLOCK_TYPE;
  }
}

const unsigned InflateLibrary::MAX_PUT_BITS = 64;

// ISA-L builds a block's tables for one or two literals per lookup instead of
// three when it sees a last block with 4 KiB of input or less, and every
// block is marked as the last here; so is a header that it has to gather
// across two calls. Those tables are cheaper to build and slower to decode
// with, for the whole block. The 8-byte word its bits are read in counts too.
const std::size_t InflateLibrary::HEADER_INPUT = 4096 + 64;

void InflateLibrary::put_bits(HeldBits bits) noexcept {
  impl_->state.read_in = bits.count >= 64 ? bits.value : bits.value & ((std::uint64_t{1} << bits.count) - 1);
  impl_->state.read_in_length = static_cast<std::int32_t>(bits.count);
}

// Between blocks ISA-L has handed out all it decoded, and its window is the
// end of its own buffer; the bytes go after it, shifted down as keep_window
// shifts them.
void InflateLibrary::add_to_window(std::span<const std::uint8_t> bytes) noexcept {
  inflate_state& z = impl_->state;
  const auto n = static_cast<std::int32_t>(std::min(bytes.size(), static_cast<std::size_t>(WINDOW)));
  if (z.tmp_out_valid + n > WINDOW + PILE) {
    const std::int32_t keep = std::min(z.tmp_out_valid, WINDOW - n);
    std::memmove(z.tmp_out_buffer, z.tmp_out_buffer + z.tmp_out_valid - keep, static_cast<std::size_t>(keep));
    z.tmp_out_valid = keep;
  }
  std::memcpy(z.tmp_out_buffer + z.tmp_out_valid, bytes.data() + bytes.size() - n, static_cast<std::size_t>(n));
  z.tmp_out_valid += n;
  z.tmp_out_processed = z.tmp_out_valid;
}

}  // namespace detail
}  // namespace brindlewick_format
