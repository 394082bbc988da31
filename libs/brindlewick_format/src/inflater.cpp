// The inflater's own part, whichever library inflates: the library returns at
// the end of every block, empty blocks are skipped here at the bit level, the
// other blocks are counted against the output, input without output is
// bounded, and the check value after the deflate data is read and verified.
//
// Blocks matter because the libraries pay a fixed cost for every block (up to
// a microsecond), and a file within the read budget holds tens of millions of
// them. Skipping empty ones changes no result: they write nothing and leave
// the window as it was; the others are refused past a bound no encoder nears.

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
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
constexpr unsigned STORED_LENGTH_BITS = 32;

// Where a stored block's lengths start among `count` held bits, its three
// header bits lowest: at the next byte boundary, count % 8 bits being left of
// the current byte.
constexpr unsigned stored_lengths_at(unsigned count) noexcept { return 3 + (count - 3) % 8; }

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
    const unsigned length_at = stored_lengths_at(count);
    if (count < length_at + STORED_LENGTH_BITS) return need_input();
    if (((bits >> length_at) & 0xFFFF'FFFF) != EMPTY_STORED_LENGTHS) break;
    bits >>= length_at + STORED_LENGTH_BITS;
    count -= length_at + STORED_LENGTH_BITS;
  }
  // Give back the whole bytes taken from the input after the stop, keeping at
  // least the three bits that say what the block is.
  const std::size_t back = std::min<std::size_t>((count - 3) / 8, pos - start);
  pos -= back;
  count -= static_cast<unsigned>(back * 8);
  held = {count == 64 ? bits : bits & ((std::uint64_t{1} << count) - 1), count};
  in.pos = pos;
  return SkipStop::Block;
}

}  // namespace detail

namespace {

// Input handed to the library per call: small enough that the bound on input
// without output is checked often, large enough to cost nothing.
constexpr std::size_t INPUT_SLICE = 64 * 1024;
// The most that a block may copy from the output before it.
constexpr std::size_t WINDOW_SIZE = 32 * 1024;
// BTYPE 00 after the BFINAL bit.
constexpr std::uint64_t BLOCK_TYPE_BITS = 0b110;

std::uint32_t load_le32(const std::uint8_t* p) noexcept {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

}  // namespace

struct Inflater::State {
  explicit State(DeflateCheck check) : check(check), sum(detail::InflateLibrary::check_start(check)) {}

  detail::InflateLibrary library;
  DeflateCheck check;
  /// The check value of the output so far, and its size.
  std::uint32_t sum;
  std::uint64_t total_out = 0;
  /// At a block boundary, with the bits from there in `held`, not yet handed to the library.
  bool at_boundary = true;
  detail::HeldBits held;
  /// Whole bytes of a header, for the library before the caller's input.
  std::array<std::uint8_t, 8> carry{};
  std::size_t carry_at = 0;
  std::size_t carry_size = 0;
  /// A stored block under way, copied here rather than by the library, and
  /// whether it is the last block.
  bool in_stored = false;
  bool stored_last = false;
  std::uint32_t stored_left = 0;
  /// Bytes at the end of this call's output that were copied here and are not
  /// yet in the library's window: they go there before the library inflates
  /// again, or into `kept` at the end of the call.
  std::size_t unwindowed = 0;
  /// The last WINDOW_SIZE bytes at most of those copied in earlier calls and
  /// not yet in the library's window, in a ring from `kept_at` on. They go
  /// there only when a block that the library inflates comes: a preview in
  /// stored blocks read 8 KiB at a time would otherwise pass every byte
  /// through the library's window, which costs it a shift every few calls.
  std::unique_ptr<std::uint8_t[]> kept;
  std::size_t kept_at = 0;
  std::size_t kept_size = 0;
  /// Input taken at a block's start near the end of the caller's input, that
  /// the library has not had yet: it gets it topped up from the next input
  /// (detail::InflateLibrary::HEADER_INPUT), in `front` from `front_at` on.
  std::unique_ptr<std::uint8_t[]> front;
  std::size_t front_at = 0;
  std::size_t front_size = 0;
  /// inflate_blocks stopped at a block's start with fewer than HEADER_INPUT
  /// bytes of its input left.
  bool short_at_boundary = false;
  /// Blocks counted, stored ones among them.
  std::uint64_t blocks = 0;
  /// Input handed to the library since its last output byte.
  std::uint64_t quiet = 0;
  /// The deflate data has ended; the check value after it is read into `trailer`.
  bool deflate_ended = false;
  bool rest_taken = false;
  std::array<std::uint8_t, 8> trailer{};
  std::size_t trailer_held = 0;
  bool ended = false;
  std::optional<InflateFailure> failure;

  [[nodiscard]] std::size_t trailer_size() const noexcept { return check == DeflateCheck::Gzip ? 8 : 4; }

  [[nodiscard]] bool trailer_matches() const noexcept {
    if (check == DeflateCheck::Gzip) {
      return load_le32(trailer.data()) == sum && load_le32(trailer.data() + 4) == static_cast<std::uint32_t>(total_out);
    }
    const std::uint32_t stored = (std::uint32_t{trailer[0]} << 24) | (std::uint32_t{trailer[1]} << 16) |
                                 (std::uint32_t{trailer[2]} << 8) | trailer[3];
    return stored == sum;
  }

  std::expected<void, InflateFailure> inflate_blocks(InflateInput& in, InflateOutput& out, bool stop_short);
  std::expected<void, InflateFailure> inflate_front(InflateInput& in, InflateOutput& out, std::size_t& topped_up);
  void hold_rest(InflateInput& in, std::size_t& topped_up);
  bool stored_lengths_held(InflateInput& in) noexcept;
  std::expected<void, InflateFailure> begin_stored();
  void copy_stored(InflateInput& in, InflateOutput& out);
  // Before the library inflates a block: the kept bytes and then this call's
  // copied ones into its window, as much of them as a window holds.
  void update_window(const InflateOutput& out) noexcept {
    const std::size_t n = std::min(unwindowed, WINDOW_SIZE);
    const std::size_t older = std::min(kept_size, WINDOW_SIZE - n);
    if (older != 0) {
      // The newest `older` bytes of the ring, in one or two pieces.
      const std::size_t from = (kept_at + WINDOW_SIZE - older) % WINDOW_SIZE;
      const std::size_t first = std::min(older, WINDOW_SIZE - from);
      library.add_to_window({kept.get() + from, first});
      if (first < older) library.add_to_window({kept.get(), older - first});
    }
    kept_size = 0;
    if (n != 0) library.add_to_window(out.bytes.subspan(out.pos - n, n));
    unwindowed = 0;
  }
  // At the end of a call: this call's copied bytes into the ring, since the
  // caller's output may change before the library needs them.
  void keep_copied(const InflateOutput& out) {
    if (unwindowed == 0) return;
    if (!kept) kept = std::make_unique_for_overwrite<std::uint8_t[]>(WINDOW_SIZE);
    std::size_t n = std::min(unwindowed, WINDOW_SIZE);
    const std::uint8_t* bytes = out.bytes.data() + out.pos - n;
    kept_size = std::min(kept_size + n, WINDOW_SIZE);
    while (n != 0) {
      const std::size_t piece = std::min(n, WINDOW_SIZE - kept_at);
      std::memcpy(kept.get() + kept_at, bytes, piece);
      kept_at = (kept_at + piece) % WINDOW_SIZE;
      bytes += piece;
      n -= piece;
    }
    unwindowed = 0;
  }
  std::expected<bool, InflateFailure> read_trailer(InflateInput& in, std::size_t given_back_from);
};

// Takes input into `held` until it holds a stored block's lengths; false when
// the input ends first.
bool Inflater::State::stored_lengths_held(InflateInput& in) noexcept {
  const unsigned lengths_at = detail::stored_lengths_at(held.count);
  while (held.count < lengths_at + detail::STORED_LENGTH_BITS) {
    if (in.pos == in.bytes.size()) return false;
    held.value |= std::uint64_t{in.bytes[in.pos++]} << held.count;
    held.count += 8;
  }
  return true;
}

// A stored block's header, its lengths held.
std::expected<void, InflateFailure> Inflater::State::begin_stored() {
  const unsigned lengths_at = detail::stored_lengths_at(held.count);
  const auto length = static_cast<std::uint32_t>((held.value >> lengths_at) & 0xFFFF);
  const auto complement = static_cast<std::uint32_t>((held.value >> (lengths_at + 16)) & 0xFFFF);
  if ((length ^ complement) != 0xFFFF) return std::unexpected(InflateFailure::InvalidBlock);
  stored_last = (held.value & 1) != 0;
  stored_left = length;
  in_stored = true;
  // Whole bytes of the block's data may be held already.
  const unsigned used = lengths_at + detail::STORED_LENGTH_BITS;  // at most 42 of the 64 bits
  held = {held.value >> used, held.count - used};
  return {};
}

// The stored block's bytes, as many as input and room allow, the held ones
// first; at its end, the next block's boundary, or the check value after the
// last block.
void Inflater::State::copy_stored(InflateInput& in, InflateOutput& out) {
  std::size_t copied = 0;
  while (stored_left != 0 && held.count >= 8 && out.pos < out.bytes.size()) {
    out.bytes[out.pos++] = static_cast<std::uint8_t>(held.value);
    held.value >>= 8;
    held.count -= 8;
    --stored_left;
    ++copied;
  }
  const std::size_t n = std::min({std::size_t{stored_left}, in.bytes.size() - in.pos, out.bytes.size() - out.pos});
  if (n != 0) std::memcpy(out.bytes.data() + out.pos, in.bytes.data() + in.pos, n);
  in.pos += n;
  out.pos += n;
  stored_left -= static_cast<std::uint32_t>(n);
  copied += n;
  total_out += copied;
  unwindowed += copied;
  if (copied != 0) quiet = 0;
  if (stored_left != 0) return;
  in_stored = false;
  if (!stored_last) {
    at_boundary = true;  // with the whole bytes still held
    return;
  }
  // The check value starts right after: whole bytes held are its first ones.
  deflate_ended = true;
  rest_taken = true;
  for (; held.count >= 8 && trailer_held < trailer_size(); held.count -= 8, held.value >>= 8) {
    trailer[trailer_held++] = static_cast<std::uint8_t>(held.value);
  }
  held = {};
}

// With `stop_short`, stops at the start of a coded block that is not the last
// where fewer than HEADER_INPUT bytes of `in` are left, setting
// short_at_boundary.
std::expected<void, InflateFailure> Inflater::State::inflate_blocks(InflateInput& in, InflateOutput& out,
                                                                    bool stop_short) {
  for (;;) {
    if (out.pos == out.bytes.size()) return {};
    if (in_stored) {
      copy_stored(in, out);
      if (deflate_ended) return {};
      if (in_stored && (in.pos == in.bytes.size() || out.pos == out.bytes.size())) return {};
      continue;
    }
    if (at_boundary) {
      if (detail::skip_empty_blocks(held, in) == detail::SkipStop::NeedInput) return {};
      // A coded block that is not the last, near the end of the input: held
      // for the next input, so that the library sees enough after its start.
      // (Never the last, whose end with the bytes after the stream would
      // then be taken in a call before the one that reaches them.)
      if (stop_short && (held.value & 1) == 0 && (held.value & BLOCK_TYPE_BITS) != 0 &&
          in.bytes.size() - in.pos < detail::InflateLibrary::HEADER_INPUT) {
        short_at_boundary = true;
        return {};
      }
      // Stored blocks are copied here: a library would copy each byte through
      // buffers of its own.
      const bool stored = (held.value & BLOCK_TYPE_BITS) == 0;
      if (stored && !stored_lengths_held(in)) return {};
      if (++blocks > FREE_BLOCKS && blocks - FREE_BLOCKS > total_out / OUTPUT_PER_BLOCK) {
        return std::unexpected(InflateFailure::TooManyBlocks);
      }
      if (stored) {
        at_boundary = false;
        if (auto begun = begin_stored(); !begun) return begun;
        continue;
      }
      update_window(out);
      library.begin_block(held);
      // Hand the held bits over: as bits where the library takes them all,
      // otherwise the rest of a byte as bits and whole bytes as input.
      carry_at = 0;
      carry_size = 0;
      if (held.count <= detail::InflateLibrary::MAX_PUT_BITS) {
        library.put_bits(held);
      } else {
        const unsigned partial = held.count % 8;
        library.put_bits({held.value & ((1u << partial) - 1), partial});
        std::uint64_t whole = held.value >> partial;
        carry_size = held.count / 8;
        for (std::size_t i = 0; i < carry_size; ++i, whole >>= 8) carry[i] = static_cast<std::uint8_t>(whole);
      }
      held = {};
      at_boundary = false;
    }

    const bool from_carry = carry_at < carry_size;
    const std::span<const std::uint8_t> source =
        from_carry ? std::span<const std::uint8_t>(carry).subspan(carry_at, carry_size - carry_at)
                   : in.bytes.subspan(in.pos, std::min(INPUT_SLICE, in.bytes.size() - in.pos));
    const std::span<std::uint8_t> room = out.bytes.subspan(out.pos);
    const auto step = library.run(source, room.first(std::min<std::size_t>(room.size(), 0xFFFF'FFFF)));
    (from_carry ? carry_at : in.pos) += step.taken;
    out.pos += step.given;
    total_out += step.given;
    if (step.failure) return std::unexpected(*step.failure);
    if (step.given != 0) {
      quiet = 0;
    } else if ((quiet += step.taken) > MAX_INPUT_WITHOUT_OUTPUT) {
      return std::unexpected(InflateFailure::InputWithoutOutput);
    }
    if (step.ended) {
      deflate_ended = true;
      return {};
    }
    if (step.block_ended) {
      held = library.take_bits();
      at_boundary = true;
      continue;
    }
    if (step.taken == 0 && step.given == 0) {
      if (source.empty()) return {};
      // Input and room, yet nothing moved: never loop on it.
      return std::unexpected(InflateFailure::Internal);
    }
  }
}

// The check value follows the last block from the next byte boundary: first
// the whole bytes the library read past the block, then what is left of
// `carry`, then the input.
std::expected<bool, InflateFailure> Inflater::State::read_trailer(InflateInput& in, std::size_t given_back_from) {
  if (!rest_taken) {
    rest_taken = true;
    detail::HeldBits rest = library.take_bits();
    for (; rest.count >= 8; rest.count -= 8, rest.value >>= 8) {
      if (trailer_held < trailer_size()) {
        trailer[trailer_held++] = static_cast<std::uint8_t>(rest.value);
      } else if (in.pos > given_back_from) {
        --in.pos;  // read past the check value: not taken
      }
    }
  }
  while (carry_at < carry_size && trailer_held < trailer_size()) trailer[trailer_held++] = carry[carry_at++];
  const std::size_t want = std::min(trailer_size() - trailer_held, in.bytes.size() - in.pos);
  std::copy_n(in.bytes.begin() + static_cast<std::ptrdiff_t>(in.pos), want,
              trailer.begin() + static_cast<std::ptrdiff_t>(trailer_held));
  trailer_held += want;
  in.pos += want;
  if (trailer_held < trailer_size()) return false;
  if (!trailer_matches()) return std::unexpected(InflateFailure::ChecksumMismatch);
  ended = true;
  return true;
}

namespace {
// Room for the bytes held at a block's start and those topped up after them.
std::size_t front_capacity() noexcept { return 2 * detail::InflateLibrary::HEADER_INPUT; }

// Whether bytes at a block's start are held back from `in`: from any input
// but the last, where the library needs it.
bool holds_back(const InflateInput& in) noexcept { return detail::InflateLibrary::HEADER_INPUT != 0 && !in.last; }
}  // namespace

// Takes the rest of `in` into `front`, to be topped up from the next input.
void Inflater::State::hold_rest(InflateInput& in, std::size_t& topped_up) {
  const std::size_t rest = in.bytes.size() - in.pos;
  if (!front) front = std::make_unique_for_overwrite<std::uint8_t[]>(front_capacity());
  std::memcpy(front.get(), in.bytes.data() + in.pos, rest);
  front_at = 0;
  front_size = rest;
  in.pos += rest;
  topped_up += rest;
}

// Inflates what `front` holds, topped up from `in` where `in` holds back,
// again whenever a block starts with fewer than HEADER_INPUT bytes of it
// left; returns with `front` used up, held for more input, or with the output
// full, the stream ended or a failure. `topped_up` counts the bytes of `in`
// it took.
std::expected<void, InflateFailure> Inflater::State::inflate_front(InflateInput& in, InflateOutput& out,
                                                                   std::size_t& topped_up) {
  while (front_at < front_size) {
    if (front_at != 0) {
      std::memmove(front.get(), front.get() + front_at, front_size - front_at);
      front_size -= front_at;
      front_at = 0;
    }
    // Never from input that does not hold back: its bytes past the stream's
    // end, if any, would be lost to the caller were the stream to end in a
    // later call.
    const std::size_t top_up = holds_back(in) ? std::min(front_capacity() - front_size, in.bytes.size() - in.pos) : 0;
    if (top_up != 0) std::memcpy(front.get() + front_size, in.bytes.data() + in.pos, top_up);
    front_size += top_up;
    in.pos += top_up;
    topped_up += top_up;
    InflateInput front_in{{front.get(), front_size}};
    short_at_boundary = false;
    auto done = inflate_blocks(front_in, out, holds_back(in));
    front_at = front_in.pos;
    if (!done || deflate_ended) return done;
    if (!short_at_boundary && front_at < front_size) return {};  // the output is full
    if (short_at_boundary && in.pos == in.bytes.size()) return {};  // held for more input
  }
  front_at = 0;
  front_size = 0;
  return {};
}

Inflater::Inflater(DeflateCheck check) : state_(std::make_unique<State>(check)) {}

Inflater::~Inflater() = default;

bool Inflater::ended() const noexcept { return state_->ended; }

std::size_t Inflater::held_back() const noexcept { return state_->front_size - state_->front_at; }

std::size_t Inflater::state_size() noexcept {
  return sizeof(State) + WINDOW_SIZE + front_capacity() + detail::InflateLibrary::state_size();
}

std::expected<bool, InflateFailure> Inflater::inflate(InflateInput& in, InflateOutput& out) {
  State& s = *state_;
  if (s.failure) return std::unexpected(*s.failure);
  if (s.ended) return true;
  const std::size_t in_from = in.pos;
  const std::size_t out_from = out.pos;
  // Bytes of `in` this call took into `front`: the last ones there.
  std::size_t topped_up = 0;
  std::expected<void, InflateFailure> blocks;
  if (!s.deflate_ended && s.front_at < s.front_size) blocks = s.inflate_front(in, out, topped_up);
  if (blocks && !s.deflate_ended && s.front_at == s.front_size) {
    s.short_at_boundary = false;
    blocks = s.inflate_blocks(in, out, holds_back(in));
    if (blocks && s.short_at_boundary) s.hold_rest(in, topped_up);
  }
  s.keep_copied(out);
  const auto written = out.bytes.subspan(out_from, out.pos - out_from);
  s.sum = s.check == DeflateCheck::Zlib ? adler32(s.sum, written)
                                        : detail::InflateLibrary::check_update(s.check, s.sum, written);
  if (!blocks) {
    s.failure = blocks.error();
    return std::unexpected(blocks.error());
  }
  if (!s.deflate_ended) return false;
  if (s.front_at < s.front_size) {
    // The stream ended among the held bytes: its check value comes from them
    // first (and all of them are the inflater's to give back to); those past
    // it that this call took go back to `in`.
    InflateInput held{{s.front.get(), s.front_size}, s.front_at};
    auto ended = s.read_trailer(held, 0);
    const std::size_t past = s.front_size - held.pos;
    s.front_at = 0;
    s.front_size = 0;
    if (!ended) {
      s.failure = ended.error();
      return ended;
    }
    if (*ended) {
      in.pos -= std::min(past, topped_up);
      return true;
    }
  }
  auto ended = s.read_trailer(in, in_from);
  if (!ended) s.failure = ended.error();
  return ended;
}

}  // namespace brindlewick_format
