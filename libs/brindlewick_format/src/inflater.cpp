// The inflater's own part, whichever library inflates: empty blocks are
// skipped here at the bit level, input without output is bounded, and the
// input goes to the library in slices so that the bound is checked often.
//
// Empty blocks matter because the libraries pay a fixed cost for every block
// (ISA-L several hundred nanoseconds for a fixed-code block), and a file within
// the read budget holds tens of millions of them. Skipping them changes no
// result: they write nothing and leave the window as it was.

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "brindlewick_format/inflater.hpp"
#include "inflate_library.hpp"

namespace brindlewick_format {
namespace detail {
namespace {

// BFINAL 0, BTYPE 01, then the seven zero bits of the end-of-block code, read lowest first.
constexpr std::uint64_t EMPTY_FIXED_BLOCK = 0b00'0000'0010;
constexpr unsigned EMPTY_FIXED_BITS = 10;
// BFINAL 0, BTYPE 00.
constexpr std::uint64_t STORED_BLOCK = 0b000;
constexpr std::uint64_t FIXED_BLOCK = 0b010;
// LEN 0 and NLEN 0xFFFF, lowest byte first.
constexpr std::uint64_t EMPTY_STORED_LENGTHS = 0xFFFF'0000;

}  // namespace

SkipStop skip_empty_blocks(HeldBits& held, InflateInput& in) noexcept {
  std::uint64_t bits = held.value;
  unsigned count = held.count;
  const std::size_t start = in.pos;
  std::size_t pos = in.pos;
  const auto need_input = [&] {
    held = {bits, count};
    in.pos = pos;
    return SkipStop::NeedInput;
  };
  for (;;) {
    while (count <= 56 && pos < in.bytes.size()) {
      bits |= std::uint64_t{in.bytes[pos++]} << count;
      count += 8;
    }
    // Past the refill, fewer than 57 bits means the input is used up.
    if (count < 3) return need_input();
    const std::uint64_t header = bits & 0b111;
    if (header == FIXED_BLOCK) {
      if (count < EMPTY_FIXED_BITS) return need_input();
      if ((bits & 0x3FF) != EMPTY_FIXED_BLOCK) break;
      bits >>= EMPTY_FIXED_BITS;
      count -= EMPTY_FIXED_BITS;
      continue;
    }
    if (header != STORED_BLOCK) break;
    // The lengths start at the next byte boundary; count % 8 bits are left of the current byte.
    const unsigned pad = (count - 3) % 8;
    const unsigned length_at = 3 + pad;
    if (count < length_at + 32) return need_input();
    if (((bits >> length_at) & 0xFFFF'FFFF) != EMPTY_STORED_LENGTHS) break;
    bits >>= length_at + 32;
    count -= length_at + 32;
  }
  // Give back the whole bytes taken from the input after the stop.
  const std::size_t back = std::min<std::size_t>(count / 8, pos - start);
  pos -= back;
  count -= static_cast<unsigned>(back * 8);
  held = {count == 64 ? bits : bits & ((std::uint64_t{1} << count) - 1), count};
  in.pos = pos;
  return SkipStop::Block;
}

std::size_t find_empty_block_run(std::span<const std::uint8_t> bytes, std::size_t from) noexcept {
  // Bytes after a zero byte that a run of empty fixed-code blocks would hold.
  constexpr std::size_t FIXED_RUN_BYTES = 8;
  const std::size_t size = bytes.size();
  for (std::size_t i = from; i < size; ++i) {
    const void* zero = std::memchr(bytes.data() + i, 0, size - i);
    if (zero == nullptr) break;
    i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - bytes.data());
    if (i + 4 <= size && bytes[i + 1] == 0 && bytes[i + 2] == 0xFF && bytes[i + 3] == 0xFF) {
      return i > from ? i - 1 : i;  // from the byte that holds the block's header
    }
    if (i + 1 + FIXED_RUN_BYTES <= size) {
      bool single_bits = true;
      for (std::size_t k = i + 1; k <= i + FIXED_RUN_BYTES && single_bits; ++k) {
        single_bits = (bytes[k] & (bytes[k] - 1)) == 0;
      }
      if (single_bits) return i;
    }
  }
  return size;
}

}  // namespace detail

namespace {

// Input handed to the library per call: small enough that the bound on input
// without output is checked often, large enough to cost nothing.
constexpr std::size_t INPUT_SLICE = 64 * 1024;
// Bytes handed over one at a time where a run of empty blocks seems to start,
// for a library that does not stop between blocks: within a few bytes it ends
// a block with its input, and the rest of the run is skipped from there.
constexpr unsigned PROBE_BYTES = 8;

}  // namespace

struct Inflater::State {
  explicit State(DeflateCheck check) : library(check) {}

  detail::InflateLibrary library;
  /// At a block boundary, with the bits from there in `held`, not yet handed to the library.
  bool skipping = true;
  detail::HeldBits held;
  /// The library holds bits handed over from `held` and has not gone past them yet.
  bool handed_over = false;
  /// Whole bytes taken from the input while skipping, for the library before the caller's.
  std::array<std::uint8_t, 8> carry{};
  std::size_t carry_at = 0;
  std::size_t carry_size = 0;
  /// Input handed to the library since its last output byte.
  std::uint64_t quiet = 0;
  bool ended = false;
  std::optional<InflateFailure> failure;
};

Inflater::Inflater(DeflateCheck check) : state_(std::make_unique<State>(check)) {}

Inflater::~Inflater() = default;

bool Inflater::ended() const noexcept { return state_->ended; }

std::size_t Inflater::state_size() noexcept { return sizeof(State) + detail::InflateLibrary::state_size(); }

std::expected<bool, InflateFailure> Inflater::inflate(InflateInput& in, InflateOutput& out) {
  State& s = *state_;
  if (s.failure) return std::unexpected(*s.failure);
  if (s.ended) return true;
  const auto fail = [&s](InflateFailure failure) {
    s.failure = failure;
    return std::unexpected(failure);
  };

  // Where runs of empty blocks are looked for next, and single bytes still to probe with.
  std::size_t scan_from = in.pos;
  unsigned probes = 0;
  for (;;) {
    if (out.pos == out.bytes.size()) return false;
    if (!s.skipping && !s.handed_over && s.carry_at == s.carry_size && s.library.between_blocks()) {
      s.held = s.library.take_bits();
      s.skipping = true;
      probes = 0;
    }
    if (s.skipping) {
      if (detail::skip_empty_blocks(s.held, in) == detail::SkipStop::NeedInput) return false;
      // Hand the held bits over: the rest of a byte as bits, whole bytes as input.
      const unsigned partial = s.held.count % 8;
      s.library.put_bits({s.held.value & ((1u << partial) - 1), partial});
      std::uint64_t whole = s.held.value >> partial;
      s.carry_at = 0;
      s.carry_size = s.held.count / 8;
      for (std::size_t i = 0; i < s.carry_size; ++i, whole >>= 8) s.carry[i] = static_cast<std::uint8_t>(whole);
      s.held = {};
      s.skipping = false;
      s.handed_over = true;
    }

    const bool from_carry = s.carry_at < s.carry_size;
    std::size_t end = in.pos + std::min(INPUT_SLICE, in.bytes.size() - in.pos);
    if (!from_carry && !detail::InflateLibrary::STOPS_AT_EVERY_BLOCK && end > in.pos) {
      if (probes == 0) {
        const std::size_t run = detail::find_empty_block_run(in.bytes.first(end), std::max(in.pos, scan_from));
        if (run < end) {
          // Up to the run, then byte by byte into it.
          scan_from = run + PROBE_BYTES;
          probes = PROBE_BYTES;
          if (run > in.pos) end = run;
        }
      }
      if (probes > 0 && end > in.pos && in.pos >= scan_from - PROBE_BYTES) {
        end = in.pos + 1;
        --probes;
      }
    }
    const std::span<const std::uint8_t> source =
        from_carry ? std::span<const std::uint8_t>(s.carry).subspan(s.carry_at, s.carry_size - s.carry_at)
                   : in.bytes.subspan(in.pos, end - in.pos);
    const std::span<std::uint8_t> room = out.bytes.subspan(out.pos);
    const auto step = s.library.run(source, room.first(std::min<std::size_t>(room.size(), 0xFFFF'FFFF)));
    (from_carry ? s.carry_at : in.pos) += step.taken;
    out.pos += step.given;
    // Bits handed over are looked at again only once the library has gone past them.
    if (step.given != 0 || (!from_carry && step.taken != 0)) s.handed_over = false;
    if (step.failure) return fail(*step.failure);
    if (step.given != 0) {
      s.quiet = 0;
    } else if ((s.quiet += step.taken) > MAX_INPUT_WITHOUT_OUTPUT) {
      return fail(InflateFailure::InputWithoutOutput);
    }
    if (step.stop == detail::InflateLibrary::Stop::Ended) {
      s.ended = true;
      return true;
    }
    if (step.taken == 0 && step.given == 0) {
      if (source.empty()) return false;
      // Input and room, yet nothing moved: never loop on it.
      return fail(InflateFailure::Internal);
    }
  }
}

}  // namespace brindlewick_format
