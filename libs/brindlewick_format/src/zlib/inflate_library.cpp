// The inflater on zlib, for builds without ISA-L (BW_INFLATER=zlib): raw
// deflate, with inflate() stopping at every block boundary.
#include <zlib.h>

#include <algorithm>
#include <string_view>

#include "inflate_library.hpp"

namespace brindlewick_format {
namespace detail {
namespace {

// A raw deflate stream with the largest window.
constexpr int RAW_WINDOW_BITS = -15;
// inflate()'s data_type: unused bits of the last byte, and the flags at a block boundary.
constexpr int UNUSED_BITS_MASK = 7;
constexpr int LAST_BLOCK_FLAG = 64;
constexpr int BOUNDARY_FLAG = 128;
// inflatePrime() takes at most 16 bits at a time, and 32 in all.
constexpr unsigned PRIME_BITS = 16;

// zlib's texts for the faults it finds, by what they are.
InflateFailure failure_of(const char* message) noexcept {
  const std::string_view text = message != nullptr ? message : "";
  if (text == "invalid literal/length code" || text == "invalid distance code") return InflateFailure::InvalidSymbol;
  if (text == "invalid distance too far back") return InflateFailure::InvalidDistance;
  return InflateFailure::InvalidBlock;
}

}  // namespace

struct InflateLibrary::Impl {
  z_stream z{};
  bool ready = false;
  bool ended = false;
  std::uint8_t last_byte = 0;
};

InflateLibrary::InflateLibrary() : impl_(std::make_unique<Impl>()) {
  impl_->ready = inflateInit2(&impl_->z, RAW_WINDOW_BITS) == Z_OK;
}

InflateLibrary::~InflateLibrary() {
  if (impl_->ready) inflateEnd(&impl_->z);
}

// zlib's own state (about 7 KiB) and its 32 KiB window.
std::size_t InflateLibrary::state_size() noexcept { return sizeof(Impl) + 7 * 1024 + 32 * 1024; }

InflateLibrary::Step InflateLibrary::run(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
  Impl& m = *impl_;
  Step step;
  if (!m.ready || m.ended) {
    step.failure = InflateFailure::Internal;
    return step;
  }
  z_stream& z = m.z;
  // zlib never writes through next_in.
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int code = inflate(&z, Z_BLOCK);
  step.taken = in.size() - z.avail_in;
  step.given = out.size() - z.avail_out;
  z.next_in = nullptr;
  z.avail_in = 0;
  if (step.taken != 0) m.last_byte = in[step.taken - 1];
  if (code == Z_STREAM_END) {
    // zlib stops exactly at the byte after the last block.
    m.ended = true;
    step.ended = true;
  } else if (code == Z_MEM_ERROR || code == Z_STREAM_ERROR) {
    step.failure = InflateFailure::Internal;
  } else if (code != Z_OK && code != Z_BUF_ERROR) {
    step.failure = failure_of(z.msg);
  } else {
    step.block_ended = (z.data_type & BOUNDARY_FLAG) != 0 && (z.data_type & LAST_BLOCK_FLAG) == 0;
  }
  return step;
}

HeldBits InflateLibrary::take_bits() noexcept {
  Impl& m = *impl_;
  if (m.ended) return {};
  // At a boundary zlib holds only the high bits of the last byte it took.
  const unsigned count = static_cast<unsigned>(m.z.data_type & UNUSED_BITS_MASK);
  inflatePrime(&m.z, -1, 0);
  return {count == 0 ? 0 : std::uint64_t{m.last_byte} >> (8 - count), count};
}

void InflateLibrary::begin_block(HeldBits& /*bits*/) noexcept {}

const unsigned InflateLibrary::MAX_PUT_BITS = 2 * PRIME_BITS;

const std::size_t InflateLibrary::HEADER_INPUT = 0;

void InflateLibrary::put_bits(HeldBits bits) noexcept {
  for (unsigned done = 0; done < bits.count;) {
    const unsigned n = std::min(PRIME_BITS, bits.count - done);
    inflatePrime(&impl_->z, static_cast<int>(n), static_cast<int>((bits.value >> done) & ((1u << n) - 1)));
    done += n;
  }
}

// For raw data zlib takes a dictionary at any block boundary, and adds it to
// the window it has.
void InflateLibrary::add_to_window(std::span<const std::uint8_t> bytes) noexcept {
  if (impl_->ready && !bytes.empty()) {
    inflateSetDictionary(&impl_->z, bytes.data(), static_cast<uInt>(bytes.size()));
  }
}

}  // namespace detail
}  // namespace brindlewick_format
