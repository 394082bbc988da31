// The gzip decoder: the member header is parsed here, the deflate data and the
// trailer go to the inflater.
#include "brindlewick_format/inflate.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>

#include "brindlewick_format/inflater.hpp"
#include "kesto_brindlewick_format/try.hpp"

namespace brindlewick_format {

namespace {

// Header flags (FLG), and the bits that must be zero.
constexpr std::uint8_t FLAG_HCRC = 0x02;
constexpr std::uint8_t FLAG_EXTRA = 0x04;
constexpr std::uint8_t FLAG_NAME = 0x08;
constexpr std::uint8_t FLAG_COMMENT = 0x10;
constexpr std::uint8_t RESERVED_FLAGS = 0xE0;
constexpr std::uint8_t METHOD_DEFLATE = 8;
// ID1 ID2 CM FLG MTIME(4) XFL OS.
constexpr std::size_t FIXED_HEADER_SIZE = 10;

constexpr const char* BAD_HEADER_TEXT = "invalid gzip header";
// The inflater only says it wants more input, so running out of compressed
// bytes before the trailer has to be caught here.
constexpr const char* TRUNCATED_TEXT = "unexpected end of gzip data";

std::string failure_text(InflateFailure failure) {
  switch (failure) {
    case InflateFailure::InvalidBlock: return "corrupt deflate data: invalid block";
    case InflateFailure::InvalidSymbol: return "corrupt deflate data: invalid symbol";
    case InflateFailure::InvalidDistance: return "corrupt deflate data: invalid distance";
    case InflateFailure::ChecksumMismatch: return "corrupt gzip data: checksum or size mismatch";
    case InflateFailure::InputWithoutOutput: return "corrupt deflate data: 256 KiB of input without output";
    case InflateFailure::TooManyBlocks:
      static_assert(FREE_BLOCKS == 65536 && OUTPUT_PER_BLOCK == 2048, "the text gives the bound");
      return "corrupt deflate data: over 65536 blocks, more than one per 2048 bytes of output";
    case InflateFailure::Internal: break;
  }
  return "gzip decompression failed";
}

// The member header, parsed here rather than by the inflater, which loses
// track of the header checksum when the header arrives in pieces.
class HeaderParser {
public:
  enum class Step : std::uint8_t { Fixed, ExtraLength, Extra, Name, Comment, Checksum, Done };

  [[nodiscard]] bool done() const noexcept { return step_ == Step::Done; }

  // Takes header bytes from the front of `input`; gives how many it took, or
  // the failure text.
  [[nodiscard]] std::expected<std::size_t, std::string> feed(std::span<const std::uint8_t> input) {
    std::size_t used = 0;
    while (used < input.size() && step_ != Step::Done) {
      const auto rest = input.subspan(used);
      std::size_t n = 0;
      switch (step_) {
        case Step::Fixed:
        case Step::ExtraLength:
        case Step::Checksum: {
          const std::size_t want = (step_ == Step::Fixed ? FIXED_HEADER_SIZE : 2) - held_;
          n = std::min(want, rest.size());
          std::memcpy(fields_.data() + held_, rest.data(), n);
          held_ += n;
          break;
        }
        case Step::Extra:
          n = static_cast<std::size_t>(std::min<std::uint64_t>(extra_left_, rest.size()));
          extra_left_ -= n;
          break;
        case Step::Name:
        case Step::Comment: {
          const void* end = std::memchr(rest.data(), 0, rest.size());
          n = end != nullptr ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(end) - rest.data()) + 1
                             : rest.size();
          if (end != nullptr) field_ended_ = true;
          break;
        }
        case Step::Done: break;
      }
      if (step_ != Step::Checksum) crc_ = crc32(crc_, rest.first(n));
      used += n;
      BW_TRY(advance());
    }
    return used;
  }

private:
  // Moves to the next step once the current one has all its bytes.
  std::expected<void, std::string> advance() {
    switch (step_) {
      case Step::Fixed:
        if (held_ < FIXED_HEADER_SIZE) return {};
        if (fields_[0] != 0x1F || fields_[1] != 0x8B) return std::unexpected(BAD_HEADER_TEXT);
        if (fields_[2] != METHOD_DEFLATE) return std::unexpected("invalid gzip header: unknown compression method");
        flags_ = fields_[3];
        if ((flags_ & RESERVED_FLAGS) != 0) return std::unexpected("invalid gzip header: reserved flags set");
        return next(Step::ExtraLength);
      case Step::ExtraLength:
        if (held_ < 2) return {};
        extra_left_ = std::uint32_t{fields_[0]} | (std::uint32_t{fields_[1]} << 8);
        return next(Step::Extra);
      case Step::Extra:
        if (extra_left_ != 0) return {};
        return next(Step::Name);
      case Step::Name:
      case Step::Comment:
        if (!field_ended_) return {};
        return next(step_ == Step::Name ? Step::Comment : Step::Checksum);
      case Step::Checksum: {
        if (held_ < 2) return {};
        const std::uint32_t stored = std::uint32_t{fields_[0]} | (std::uint32_t{fields_[1]} << 8);
        if (stored != (crc_ & 0xFFFF)) return std::unexpected("corrupt gzip data: header checksum mismatch");
        return next(Step::Done);
      }
      case Step::Done: return {};
    }
    return {};
  }

  // Enters `step`, skipping the optional fields that the flags leave out.
  std::expected<void, std::string> next(Step step) {
    held_ = 0;
    field_ended_ = false;
    step_ = step;
    if (step_ == Step::ExtraLength && (flags_ & FLAG_EXTRA) == 0) step_ = Step::Name;
    if (step_ == Step::Name && (flags_ & FLAG_NAME) == 0) step_ = Step::Comment;
    if (step_ == Step::Comment && (flags_ & FLAG_COMMENT) == 0) step_ = Step::Checksum;
    if (step_ == Step::Checksum && (flags_ & FLAG_HCRC) == 0) step_ = Step::Done;
    return {};
  }

  Step step_ = Step::Fixed;
  std::array<std::uint8_t, FIXED_HEADER_SIZE> fields_{};
  std::size_t held_ = 0;
  std::uint8_t flags_ = 0;
  std::uint32_t extra_left_ = 0;
  bool field_ended_ = false;
  std::uint32_t crc_ = 0;
};

}  // namespace

struct GzipDecoder::State {
  HeaderParser header;
  Inflater inflater{DeflateCheck::Gzip};
  bool finished = false;
  std::optional<IoError> failure;
};

GzipDecoder::GzipDecoder(BufferedSource& compressed) : compressed_(&compressed), state_(std::make_unique<State>()) {}

GzipDecoder::~GzipDecoder() = default;

std::size_t GzipDecoder::state_size() noexcept { return sizeof(State) + Inflater::state_size(); }

std::expected<std::size_t, IoError> GzipDecoder::read(std::span<std::uint8_t> out) {
  State& s = *state_;
  if (s.failure) return std::unexpected(*s.failure);
  if (s.finished || out.empty()) return 0;

  const auto fail = [&s](std::string text) {
    s.failure = IoError{std::move(text)};
    return std::unexpected(*s.failure);
  };

  // Bytes inflated into `out` by this call. The call goes on across refills of
  // the compressed side until `out` is full: a short read at every end of the
  // compressed buffer would cost the caller another call, and the library
  // another save of its window, for a fraction of the bytes.
  std::size_t produced = 0;
  // Once bytes have been inflated, a failure is kept for the next read, which
  // reports it; this one hands out the good bytes.
  const auto fail_after = [&](std::string text) -> std::expected<std::size_t, IoError> {
    if (produced == 0) return fail(std::move(text));
    s.failure = IoError{std::move(text)};
    total_out_ += produced;
    return produced;
  };

  for (;;) {
    auto input = compressed_->fill_buf();
    if (!input) return fail_after(std::move(input.error().text));
    // At the end of the compressed bytes the inflater is called once more, for
    // those it may have held back (see Inflater::inflate).
    const bool at_end = input->empty();

    if (!s.header.done()) {
      if (at_end) return fail_after(TRUNCATED_TEXT);
      auto used = s.header.feed(*input);
      if (!used) return fail(std::move(used.error()));
      compressed_->consume(*used);
      continue;
    }

    InflateInput in{*input, 0, at_end};
    InflateOutput to{out.subspan(produced)};
    auto ended = s.inflater.inflate(in, to);
    compressed_->consume(in.pos);
    produced += to.pos;

    // The bytes inflated before the damage are good: hand them out, and let
    // the failure surface with the read that reaches the damaged spot.
    if (!ended) return fail_after(failure_text(ended.error()));
    if (*ended) s.finished = true;
    if (produced == out.size() || s.finished) {
      total_out_ += produced;
      return produced;
    }
    if (at_end) return fail_after(TRUNCATED_TEXT);
    // Input and room for output, yet nothing moved: never loop on it.
    if (in.pos == 0 && to.pos == 0) return fail_after(failure_text(InflateFailure::Internal));
  }
}

}  // namespace brindlewick_format
