// The inflater on zlib, for builds without ISA-L (BW_INFLATER=zlib): raw
// deflate, with the check value computed and verified here, and with inflate()
// stopping at every block boundary so that empty blocks can be skipped.
#include <zlib.h>

#include <algorithm>
#include <array>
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
  DeflateCheck check;
  std::uint32_t sum = 0;
  std::uint32_t size = 0;  // output bytes modulo 2^32
  bool deflate_ended = false;
  bool between = false;
  std::uint8_t last_byte = 0;
  std::array<std::uint8_t, 8> trailer{};
  std::size_t trailer_held = 0;

  [[nodiscard]] std::size_t trailer_size() const noexcept { return check == DeflateCheck::Gzip ? 8 : 4; }

  [[nodiscard]] bool trailer_matches() const noexcept {
    const auto le32 = [this](std::size_t at) {
      return std::uint32_t{trailer[at]} | (std::uint32_t{trailer[at + 1]} << 8) |
             (std::uint32_t{trailer[at + 2]} << 16) | (std::uint32_t{trailer[at + 3]} << 24);
    };
    if (check == DeflateCheck::Gzip) return le32(0) == sum && le32(4) == size;
    const std::uint32_t stored = (std::uint32_t{trailer[0]} << 24) | (std::uint32_t{trailer[1]} << 16) |
                                 (std::uint32_t{trailer[2]} << 8) | trailer[3];
    return stored == sum;
  }
};

InflateLibrary::InflateLibrary(DeflateCheck check) : impl_(std::make_unique<Impl>()) {
  impl_->check = check;
  impl_->sum = check == DeflateCheck::Gzip ? static_cast<std::uint32_t>(::crc32(0, nullptr, 0))
                                           : static_cast<std::uint32_t>(adler32(0, nullptr, 0));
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
  if (!m.ready) {
    step.failure = InflateFailure::Internal;
    return step;
  }
  m.between = false;
  if (!m.deflate_ended) {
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
    if (step.given != 0) {
      const auto given = static_cast<uInt>(step.given);
      m.sum = static_cast<std::uint32_t>(m.check == DeflateCheck::Gzip ? ::crc32(m.sum, out.data(), given)
                                                                       : adler32(m.sum, out.data(), given));
      m.size += static_cast<std::uint32_t>(step.given);
    }
    if (code == Z_STREAM_END) {
      m.deflate_ended = true;
    } else if (code == Z_MEM_ERROR || code == Z_STREAM_ERROR) {
      step.failure = InflateFailure::Internal;
      return step;
    } else if (code != Z_OK && code != Z_BUF_ERROR) {
      step.failure = failure_of(z.msg);
      return step;
    } else {
      m.between = (z.data_type & BOUNDARY_FLAG) != 0 && (z.data_type & LAST_BLOCK_FLAG) == 0;
      return step;
    }
  }
  // The check value follows the last block, from the next byte boundary on.
  const std::size_t want = std::min(m.trailer_size() - m.trailer_held, in.size() - step.taken);
  std::copy_n(in.begin() + static_cast<std::ptrdiff_t>(step.taken), want,
              m.trailer.begin() + static_cast<std::ptrdiff_t>(m.trailer_held));
  m.trailer_held += want;
  step.taken += want;
  if (m.trailer_held == m.trailer_size()) {
    if (m.trailer_matches()) {
      step.stop = Stop::Ended;
    } else {
      step.failure = InflateFailure::ChecksumMismatch;
    }
  }
  return step;
}

const bool InflateLibrary::STOPS_AT_EVERY_BLOCK = true;

bool InflateLibrary::between_blocks() const noexcept { return impl_->between; }

HeldBits InflateLibrary::take_bits() noexcept {
  Impl& m = *impl_;
  // At a boundary zlib holds only the high bits of the last byte it took.
  const unsigned count = static_cast<unsigned>(m.z.data_type & UNUSED_BITS_MASK);
  inflatePrime(&m.z, -1, 0);
  m.between = false;
  return {count == 0 ? 0 : std::uint64_t{m.last_byte} >> (8 - count), count};
}

void InflateLibrary::put_bits(HeldBits bits) noexcept {
  if (bits.count != 0) inflatePrime(&impl_->z, static_cast<int>(bits.count), static_cast<int>(bits.value));
}

}  // namespace detail

std::uint32_t crc32(std::uint32_t crc, std::span<const std::uint8_t> bytes) noexcept {
  // zlib counts in 32 bits; a caller's span may be longer.
  while (!bytes.empty()) {
    const std::size_t n = std::min<std::size_t>(bytes.size(), 1u << 30);
    crc = static_cast<std::uint32_t>(::crc32(crc, bytes.data(), static_cast<uInt>(n)));
    bytes = bytes.subspan(n);
  }
  return crc;
}

}  // namespace brindlewick_format
