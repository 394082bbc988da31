// The inflater on ISA-L (the default): raw deflate with the check value that
// follows it verified by ISA-L itself.
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <algorithm>

#include "inflate_library.hpp"

namespace brindlewick_format {
namespace detail {
namespace {

InflateFailure failure_of(int code) noexcept {
  switch (code) {
    case ISAL_INVALID_BLOCK: return InflateFailure::InvalidBlock;
    case ISAL_INVALID_SYMBOL: return InflateFailure::InvalidSymbol;
    case ISAL_INVALID_LOOKBACK: return InflateFailure::InvalidDistance;
    case ISAL_INCORRECT_CHECKSUM: return InflateFailure::ChecksumMismatch;
    default: return InflateFailure::Internal;
  }
}

}  // namespace

struct InflateLibrary::Impl {
  inflate_state state;
};

// Zeroed, not only initialised by ISA-L: a match that reaches back before the
// start of the stream is copied from the state itself before ISA-L reports the
// distance, and those bytes are given out; uninitialised, they would carry
// whatever the heap held before into the document's text.
InflateLibrary::InflateLibrary(DeflateCheck check) : impl_(std::make_unique<Impl>()) {
  isal_inflate_init(&impl_->state);
  impl_->state.crc_flag = check == DeflateCheck::Gzip ? ISAL_GZIP_NO_HDR_VER : ISAL_ZLIB_NO_HDR_VER;
}

InflateLibrary::~InflateLibrary() = default;

std::size_t InflateLibrary::state_size() noexcept { return sizeof(Impl); }

InflateLibrary::Step InflateLibrary::run(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
  inflate_state& z = impl_->state;
  // ISA-L reads its input through a pointer to non-const but never writes it.
  z.next_in = const_cast<std::uint8_t*>(in.data());
  z.avail_in = static_cast<std::uint32_t>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<std::uint32_t>(out.size());
  const int code = isal_inflate(&z);
  Step step{in.size() - z.avail_in, out.size() - z.avail_out, Stop::Going, std::nullopt};
  z.next_in = nullptr;
  z.avail_in = 0;
  if (code < 0 || code == ISAL_NEED_DICT) step.failure = failure_of(code);
  else if (z.block_state == ISAL_BLOCK_FINISH) {
    // ISA-L reads ahead a few bytes; those past the check value are not taken.
    step.taken -= std::min<std::size_t>(step.taken, static_cast<std::size_t>(std::max(z.read_in_length, 0)) / 8);
    step.stop = Stop::Ended;
  }
  return step;
}

// ISA-L decodes block after block until its input or output runs out, so it
// is between blocks only where its input ran out there: before a header (its
// bits held in read_in) or inside one (the rest of the input kept in
// tmp_in_buffer, read_in as it was at the header's start).
const bool InflateLibrary::STOPS_AT_EVERY_BLOCK = false;

bool InflateLibrary::between_blocks() const noexcept {
  const inflate_state& z = impl_->state;
  const bool at_header = z.block_state == ISAL_BLOCK_NEW_HDR || z.block_state == ISAL_BLOCK_HDR;
  return at_header && z.read_in_length >= 0 && z.tmp_in_size >= 0 &&
         z.read_in_length + 8 * std::int32_t{z.tmp_in_size} <= 64 && z.tmp_out_valid == z.tmp_out_processed;
}

HeldBits InflateLibrary::take_bits() noexcept {
  inflate_state& z = impl_->state;
  const auto count = static_cast<unsigned>(z.read_in_length);
  std::uint64_t value =
      count == 0 ? 0 : z.read_in & (count == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1);
  unsigned total = count;
  for (std::int16_t i = 0; i < z.tmp_in_size; ++i, total += 8) value |= std::uint64_t{z.tmp_in_buffer[i]} << total;
  z.read_in = 0;
  z.read_in_length = 0;
  z.tmp_in_size = 0;
  z.block_state = ISAL_BLOCK_NEW_HDR;
  return {value, total};
}

void InflateLibrary::put_bits(HeldBits bits) noexcept {
  impl_->state.read_in = bits.value;
  impl_->state.read_in_length = static_cast<std::int32_t>(bits.count);
}

}  // namespace detail

std::uint32_t crc32(std::uint32_t crc, std::span<const std::uint8_t> bytes) noexcept {
  return crc32_gzip_refl(crc, bytes.data(), bytes.size());
}

}  // namespace brindlewick_format
