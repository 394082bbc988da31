#include "brindlewick_format/inflate.hpp"

#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <string>

namespace brindlewick_format {

struct GzipDecoder::State {
  inflate_state inflate;
  std::uint64_t total_in = 0;
  bool finished = false;
  std::optional<IoError> failure;
};

namespace {

std::string failure_text(int code) {
  switch (code) {
    case ISAL_INVALID_BLOCK: return "corrupt deflate data: invalid block";
    case ISAL_INVALID_SYMBOL: return "corrupt deflate data: invalid symbol";
    case ISAL_INVALID_LOOKBACK: return "corrupt deflate data: invalid distance";
    case ISAL_INVALID_WRAPPER: return "invalid gzip header";
    case ISAL_UNSUPPORTED_METHOD: return "invalid gzip header: unknown compression method";
    case ISAL_INCORRECT_CHECKSUM: return "corrupt gzip data: checksum or size mismatch";
    case ISAL_NEED_DICT: return "corrupt gzip data: preset dictionary";
    default: return "gzip decompression failed (code " + std::to_string(code) + ")";
  }
}

// Byte 3 of the header holds the flags; the top three bits are reserved and
// must be zero, which the inflater does not check.
constexpr std::uint64_t FLAGS_OFFSET = 3;
constexpr std::uint8_t RESERVED_FLAGS = 0xE0;

// The inflater only says it wants more input, so running out of compressed
// bytes before the trailer has to be caught here.
constexpr const char* TRUNCATED_TEXT = "unexpected end of gzip data";

}  // namespace

GzipDecoder::GzipDecoder(BufferedSource& compressed) : compressed_(&compressed), state_(std::make_unique<State>()) {
  isal_inflate_init(&state_->inflate);
  state_->inflate.crc_flag = ISAL_GZIP;
}

GzipDecoder::~GzipDecoder() = default;

std::size_t GzipDecoder::state_size() noexcept { return sizeof(State); }

std::expected<std::size_t, IoError> GzipDecoder::read(std::span<std::uint8_t> out) {
  State& s = *state_;
  if (s.failure) return std::unexpected(*s.failure);
  if (s.finished || out.empty()) return 0;
  // The inflater counts in 32 bits.
  out = out.first(std::min<std::size_t>(out.size(), std::numeric_limits<std::uint32_t>::max()));

  for (;;) {
    auto input = compressed_->fill_buf();
    if (!input) {
      s.failure = std::move(input.error());
      return std::unexpected(*s.failure);
    }
    const bool input_ended = input->empty();
    const std::size_t offered = std::min<std::size_t>(input->size(), std::numeric_limits<std::uint32_t>::max());

    if (s.total_in <= FLAGS_OFFSET && FLAGS_OFFSET - s.total_in < offered &&
        ((*input)[static_cast<std::size_t>(FLAGS_OFFSET - s.total_in)] & RESERVED_FLAGS) != 0) {
      s.failure = IoError{"invalid gzip header: reserved flags set"};
      return std::unexpected(*s.failure);
    }

    inflate_state& z = s.inflate;
    // The inflater never writes through next_in.
    z.next_in = const_cast<std::uint8_t*>(input->data());
    z.avail_in = static_cast<std::uint32_t>(offered);
    z.next_out = out.data();
    z.avail_out = static_cast<std::uint32_t>(out.size());
    const int code = isal_inflate(&z);
    compressed_->consume(offered - z.avail_in);
    s.total_in += offered - z.avail_in;
    const std::size_t produced = out.size() - z.avail_out;
    const std::uint32_t left_in = z.avail_in;
    z.next_in = nullptr;
    z.avail_in = 0;

    if (code < 0) {
      s.failure = IoError{failure_text(code)};
      return std::unexpected(*s.failure);
    }
    if (z.block_state == ISAL_BLOCK_FINISH) s.finished = true;
    if (produced != 0 || s.finished) {
      total_out_ += produced;
      return produced;
    }
    if (input_ended) {
      s.failure = IoError{TRUNCATED_TEXT};
      return std::unexpected(*s.failure);
    }
    if (offered == left_in) {
      // Input and room for output, yet nothing moved: never loop on it.
      s.failure = IoError{failure_text(code)};
      return std::unexpected(*s.failure);
    }
  }
}

}  // namespace brindlewick_format
