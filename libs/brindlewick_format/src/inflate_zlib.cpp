// The gzip decoder on zlib, for a platform without ISA-L (or when
// BW_INFLATE_WITH_ZLIB is defined): slower, with the same results and texts.
#include "brindlewick_format/inflate.hpp"

#if defined(BW_INFLATE_WITH_ZLIB) || !__has_include(<isa-l/igzip_lib.h>)

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

namespace brindlewick_format {

namespace {

constexpr const char* TRUNCATED_TEXT = "unexpected end of gzip data";
// Largest window, with a gzip header and trailer.
constexpr int GZIP_WINDOW_BITS = 15 + 16;

// zlib's own texts, worded as the ISA-L decoder words them.
std::string failure_text(const char* message) {
  // zlib leaves msg null when it has no text for a failure, and a std::string must not be built
  // from null; the empty text ends as "unknown failure" below.
  const std::string text = message != nullptr ? message : "";
  if (text == "incorrect header check") return "invalid gzip header";
  if (text == "unknown compression method") return "invalid gzip header: unknown compression method";
  if (text == "unknown header flags set") return "invalid gzip header: reserved flags set";
  if (text == "header crc mismatch") return "corrupt gzip data: header checksum mismatch";
  if (text == "incorrect data check" || text == "incorrect length check") {
    return "corrupt gzip data: checksum or size mismatch";
  }
  if (text == "invalid block type") return "corrupt deflate data: invalid block";
  if (text == "invalid distance code" || text == "invalid distance too far back") {
    return "corrupt deflate data: invalid distance";
  }
  return "corrupt deflate data: " + (text.empty() ? std::string("unknown failure") : text);
}

}  // namespace

// zlib's inner state points back to its z_stream, so z must keep its address from init to end;
// allocating State on the heap gives it that.
struct GzipDecoder::State {
  z_stream z{};
  bool finished = false;
  std::optional<IoError> failure;
};

GzipDecoder::GzipDecoder(BufferedSource& compressed) : compressed_(&compressed), state_(std::make_unique<State>()) {
  // The failure is stored because a constructor has no result to return; every read then reports
  // it.
  if (inflateInit2(&state_->z, GZIP_WINDOW_BITS) != Z_OK) state_->failure = IoError{"gzip decoder unavailable"};
}

// After a failed init the inner state is null, and inflateEnd then only returns an error code.
GzipDecoder::~GzipDecoder() { inflateEnd(&state_->z); }

std::size_t GzipDecoder::state_size() noexcept { return sizeof(State); }

std::expected<std::size_t, IoError> GzipDecoder::read(std::span<std::uint8_t> out) {
  State& s = *state_;
  if (s.failure) return std::unexpected(*s.failure);
  if (s.finished || out.empty()) return 0;
  // avail_out is a uInt, so a larger span is cut to what it can count and the caller gets a short
  // read.
  out = out.first(std::min<std::size_t>(out.size(), std::numeric_limits<uInt>::max()));

  const auto fail = [&s](std::string text) {
    s.failure = IoError{std::move(text)};
    return std::unexpected(*s.failure);
  };

  for (;;) {
    auto input = compressed_->fill_buf();
    // The loop comes back here only while nothing has been produced, so fail() discards no output.
    if (!input) return fail(std::move(input.error().text));
    if (input->empty()) return fail(TRUNCATED_TEXT);

    const std::size_t offered = std::min<std::size_t>(input->size(), std::numeric_limits<uInt>::max());
    z_stream& z = s.z;
    // zlib never writes through next_in.
    z.next_in = const_cast<Bytef*>(input->data());
    z.avail_in = static_cast<uInt>(offered);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int code = inflate(&z, Z_NO_FLUSH);
    const std::size_t taken = offered - z.avail_in;
    const std::size_t produced = out.size() - z.avail_out;
    compressed_->consume(taken);
    // The span from fill_buf may not outlast consume, so no pointer into it is kept between calls.
    z.next_in = nullptr;
    z.avail_in = 0;

    if (code == Z_STREAM_END) s.finished = true;
    else if (code != Z_OK && code != Z_BUF_ERROR) {
      // As with ISA-L: the bytes before the damage go out first.
      if (produced == 0) return fail(failure_text(z.msg));
      s.failure = IoError{failure_text(z.msg)};
      total_out_ += produced;
      return produced;
    }
    // zlib can take input without giving output, as with a 10-byte header alone in the buffer: 10
    // taken, 0 produced, so the loop fetches more. If only the trailer was left, finished is set
    // and the read returns 0.
    if (produced != 0 || s.finished) {
      total_out_ += produced;
      return produced;
    }
    // Nothing moved in either direction, so another round would offer the same bytes again without
    // end.
    if (taken == 0) return fail(failure_text(z.msg));
  }
}

}  // namespace brindlewick_format

#endif
