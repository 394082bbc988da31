// The inflater on a decoder of our own (BW_NATIVE_INFLATE=ON): raw deflate,
// decoded straight into the caller's output, a block per call at most.
//
// A library decodes into a buffer of its own first wherever a match may reach
// back past the start of the caller's output, and copies out; ISA-L does so
// for the first 32 KiB of every call and of every block. Here the window is
// kept apart from the output: a match reaching back before this call's
// output copies its first bytes from the window, the rest from the output, so
// every byte is written once where the caller wants it. At the end of a call
// the last 32 KiB written join the window.
//
// Codes are decoded through tables indexed by the next bits of the stream
// (LITLEN_MAIN_BITS, DIST_MAIN_BITS), with a subtable under an entry for
// longer codes. While the input holds FAST_INPUT bytes and the output
// FAST_ROOM, symbols are decoded from a 64-bit word refilled without
// branches; near either end, one symbol at a time, each only once all of its
// bits (extra bits included) have arrived, so a call can stop anywhere and the
// next one go on.
//
// What the stream may hold follows ISA-L: a code that claims more codes than
// its lengths allow is refused with the block, and an incomplete code is
// taken, its unused codes refused where they occur.
#include <algorithm>
#include <array>
#include <cstring>

#include "inflate_library.hpp"

namespace brindlewick_format {
namespace detail {
namespace {

constexpr unsigned MAX_CODE_BITS = 15;
constexpr std::size_t WINDOW = 32 * 1024;
// The window is kept in a buffer of several windows, so that it is shifted
// down only once in a while.
constexpr std::size_t HISTORY_CAPACITY = 4 * WINDOW;
// Read past the window's last byte by the copies of whole words.
constexpr std::size_t HISTORY_SLACK = 16;

constexpr unsigned LITLEN_SYMBOLS = 288;
constexpr unsigned DIST_SYMBOLS = 32;
constexpr unsigned CODE_LENGTH_SYMBOLS = 19;
constexpr unsigned LITLEN_MAIN_BITS = 11;
constexpr unsigned DIST_MAIN_BITS = 8;
constexpr unsigned CODE_LENGTH_BITS = 7;  // the longest code of the code lengths' code
// A subtable is as large as the longest code under it needs; each symbol needs
// one at most.
constexpr std::size_t LITLEN_TABLE_SIZE =
    (std::size_t{1} << LITLEN_MAIN_BITS) + LITLEN_SYMBOLS * (std::size_t{1} << (MAX_CODE_BITS - LITLEN_MAIN_BITS));
constexpr std::size_t DIST_TABLE_SIZE =
    (std::size_t{1} << DIST_MAIN_BITS) + DIST_SYMBOLS * (std::size_t{1} << (MAX_CODE_BITS - DIST_MAIN_BITS));

// A table entry: the value (a literal, a length's or distance's base, a code
// length symbol, or where a subtable starts) in bits 16-31; what kind of
// entry it is in bits 12-14; in bits 8-11 the length of the code (for a
// subtable pointer the subtable's index bits, for an unused code the index
// bits that make it so); and in the low byte the bits the entry takes, its
// extra bits included. The low byte holds nothing else, so that a shift by
// the entry itself (the processor keeps the low six bits of the count) takes
// the bits without masking.
constexpr std::uint32_t LITERAL = 0x1000;
constexpr std::uint32_t EXCEPTIONAL = 0x2000;  // end of block (value 0) or an unused code (value 1)
constexpr std::uint32_t SUBTABLE = 0x4000;
// Two literals in one main-table entry (value: the first, then the second
// shifted by 8), taking both codes' bits; the code length is the first's.
constexpr std::uint32_t PAIR = 0x8000;
constexpr std::uint32_t TAKES_MASK = 0xFF;

constexpr std::uint32_t make_entry(std::uint32_t value, unsigned code_bits, unsigned takes,
                                   std::uint32_t kind) noexcept {
  return value << 16 | std::uint32_t{code_bits} << 8 | kind | takes;
}
constexpr std::uint32_t unused_entry(unsigned index_bits) noexcept { return make_entry(1, index_bits, 0, EXCEPTIONAL); }
constexpr unsigned takes(std::uint32_t e) noexcept { return e & TAKES_MASK; }
constexpr unsigned code_bits(std::uint32_t e) noexcept { return (e >> 8) & 0xF; }
constexpr std::uint32_t value(std::uint32_t e) noexcept { return e >> 16; }
constexpr std::uint64_t low_bits(unsigned n) noexcept { return (std::uint64_t{1} << n) - 1; }
// The bits an entry needs before it can be trusted: for an unused code, the
// index bits that found it; for a pair, the first literal's (which is all
// that is taken where bits or room run short); otherwise all that it takes.
constexpr unsigned needs(std::uint32_t e) noexcept {
  return ((e & EXCEPTIONAL) != 0 && value(e) != 0) || (e & PAIR) != 0 ? code_bits(e) : takes(e);
}
// A length's or distance's extra bits, from the bits as they were before the entry was taken.
constexpr std::uint32_t with_extra(std::uint32_t e, std::uint64_t bits) noexcept {
  return value(e) + static_cast<std::uint32_t>((bits & low_bits(takes(e))) >> code_bits(e));
}

constexpr std::array<std::uint16_t, 29> LENGTH_BASE{3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                    31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> LENGTH_EXTRA{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                    2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint16_t, 30> DIST_BASE{1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                                  33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                                  1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<std::uint8_t, 30> DIST_EXTRA{0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                  6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which a dynamic block gives the code lengths' code lengths.
constexpr std::array<std::uint8_t, CODE_LENGTH_SYMBOLS> CODE_LENGTH_ORDER{16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                                          11, 4,  12, 3, 13, 2, 14, 1, 15};

std::uint32_t litlen_entry(unsigned symbol, unsigned bits) noexcept {
  if (symbol < 256) return make_entry(symbol, bits, bits, LITERAL);
  if (symbol == 256) return make_entry(0, bits, bits, EXCEPTIONAL);
  if (symbol > 285) return make_entry(1, bits, bits, EXCEPTIONAL);
  const unsigned i = symbol - 257;
  return make_entry(LENGTH_BASE[i], bits, bits + LENGTH_EXTRA[i], 0);
}

std::uint32_t dist_entry(unsigned symbol, unsigned bits) noexcept {
  if (symbol >= DIST_BASE.size()) return make_entry(1, bits, bits, EXCEPTIONAL);
  return make_entry(DIST_BASE[symbol], bits, bits + DIST_EXTRA[symbol], 0);
}

std::uint32_t code_length_entry(unsigned symbol, unsigned bits) noexcept { return make_entry(symbol, bits, bits, 0); }

unsigned reversed(unsigned code, unsigned bits) noexcept {
  return static_cast<unsigned>(__builtin_bitreverse16(static_cast<std::uint16_t>(code))) >> (16 - bits);
}

// Fills `table` for the canonical code of `lengths` (0: no code): codes of
// main_bits or fewer in the main table, each as many times as the bits after
// it allow; longer ones in a subtable under their first main_bits, as large
// as the longest of them needs. False when the lengths claim more codes than
// there are. Entries no code reaches are unused ones.
//
// Codes are placed in canonical order, shortest first. With the codes' bits
// reversed, the entries for codes of up to n bits repeat every 2^n entries, so
// the table is filled to 2^n and copied onto itself before the codes of n + 1
// bits go in: each entry is written about once, mostly by memcpy, which keeps
// a block's tables cheap even when a stream is made of many small blocks.
template <typename EntryOf>
bool build_table(std::uint32_t* table, unsigned main_bits, const std::uint8_t* lengths, unsigned symbols,
                 EntryOf entry_of) noexcept {
  // Counted in four histograms: one would wait on its own last store
  // whenever lengths repeat, as they mostly do.
  std::array<std::array<std::uint16_t, MAX_CODE_BITS + 1>, 4> counts{};
  unsigned s = 0;
  for (; s + 4 <= symbols; s += 4) {
    for (unsigned k = 0; k < 4; ++k) ++counts[k][lengths[s + k]];
  }
  for (; s < symbols; ++s) ++counts[0][lengths[s]];
  std::array<std::uint16_t, MAX_CODE_BITS + 1> count{};
  for (unsigned n = 1; n <= MAX_CODE_BITS; ++n) {
    count[n] = static_cast<std::uint16_t>(counts[0][n] + counts[1][n] + counts[2][n] + counts[3][n]);
  }
  int left = 1;
  for (unsigned n = 1; n <= MAX_CODE_BITS; ++n) {
    left = 2 * left - count[n];
    if (left < 0) return false;
  }
  // The symbols in canonical order: by length, then by symbol.
  std::array<std::uint16_t, MAX_CODE_BITS + 2> at{};
  for (unsigned n = 1; n <= MAX_CODE_BITS; ++n) at[n + 1] = static_cast<std::uint16_t>(at[n] + count[n]);
  std::array<std::uint16_t, LITLEN_SYMBOLS> sorted;
  for (s = 0; s < symbols; ++s) {
    if (lengths[s] != 0) sorted[at[lengths[s]]++] = static_cast<std::uint16_t>(s);
  }

  const unsigned main_size = 1u << main_bits;
  unsigned code = 0;  // the next canonical code, first bit highest
  unsigned next = 0;  // its symbol's place in `sorted`
  table[0] = unused_entry(main_bits);
  table[1] = unused_entry(main_bits);
  unsigned filled = 2;
  for (unsigned n = 1; n <= main_bits; ++n, code <<= 1) {
    if (filled < (1u << n)) {
      std::memcpy(table + filled, table, filled * sizeof *table);
      filled *= 2;
    }
    for (unsigned k = 0; k < count[n]; ++k, ++code, ++next) table[reversed(code, n)] = entry_of(sorted[next], n);
  }
  for (; filled < main_size; filled *= 2) std::memcpy(table + filled, table, filled * sizeof *table);

  // Longer codes, whose first main_bits are shared only by codes next to
  // them in canonical order: each such run gets a subtable.
  struct Long {
    std::uint16_t code;  // reversed
    std::uint8_t bits;
    std::uint16_t symbol;
  };
  std::array<Long, LITLEN_SYMBOLS> longs;
  unsigned long_count = 0;
  for (unsigned n = main_bits + 1; n <= MAX_CODE_BITS; ++n, code <<= 1) {
    for (unsigned k = 0; k < count[n]; ++k, ++code, ++next) {
      longs[long_count++] = {static_cast<std::uint16_t>(reversed(code, n)), static_cast<std::uint8_t>(n), sorted[next]};
    }
  }
  std::uint32_t sub_at = main_size;
  for (unsigned first = 0; first < long_count;) {
    const unsigned prefix = longs[first].code & (main_size - 1);
    unsigned last = first;
    while (last + 1 < long_count && (longs[last + 1].code & (main_size - 1)) == prefix) ++last;
    const unsigned sub_bits = longs[last].bits - main_bits;
    table[prefix] = make_entry(sub_at, sub_bits, main_bits, SUBTABLE);
    std::uint32_t* sub = table + sub_at;
    std::fill_n(sub, std::size_t{1} << sub_bits, unused_entry(sub_bits));
    for (unsigned i = first; i <= last; ++i) {
      const unsigned rest = longs[i].bits - main_bits;
      const std::uint32_t e = entry_of(longs[i].symbol, rest);
      for (unsigned j = longs[i].code >> main_bits; j < (1u << sub_bits); j += 1u << rest) sub[j] = e;
    }
    sub_at += 1u << sub_bits;
    first = last + 1;
  }
  return true;
}

// Makes each main-table entry of a literal whose code leaves room for the
// code of another literal among the index bits an entry of both. An entry's
// second code starts at its index shifted by the first code's length, which
// is a lower index: going down from the top, it is still a single literal.
void pair_literals(std::uint32_t* table) noexcept {
  for (unsigned i = (1u << LITLEN_MAIN_BITS); i-- > 0;) {
    const std::uint32_t first = table[i];
    if ((first & LITERAL) == 0) continue;
    const unsigned n = takes(first);
    const std::uint32_t second = table[i >> n];
    if ((second & LITERAL) == 0 || n + takes(second) > LITLEN_MAIN_BITS) continue;
    table[i] = make_entry(value(first) | value(second) << 8, n, n + takes(second), LITERAL | PAIR);
  }
}

// Output of a block after which the next dynamic block's literals are paired:
// pairing costs about as much as building the table again, which a stream of
// small blocks should not pay.
constexpr std::uint64_t PAIRED_AFTER = 8192;

std::uint64_t load_le64(const std::uint8_t* p) noexcept {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;  // little-endian machines only, like the rest of the decoders
}

void copy8(std::uint8_t* to, const std::uint8_t* from) noexcept { std::memcpy(to, from, 8); }
void copy16(std::uint8_t* to, const std::uint8_t* from) noexcept { std::memcpy(to, from, 16); }

// What is being decoded.
enum class Phase : std::uint8_t {
  BlockHeader,   ///< the block's first three bits
  Counts,        ///< a dynamic block's HLIT, HDIST and HCLEN
  CodeLengths,   ///< the code lengths' code lengths
  Lengths,       ///< the literal/length and distance code lengths
  Symbols,       ///< the block's data
  Distance,      ///< a match's distance, its length known
  Copy,          ///< a match's bytes, not all written yet
  Ended,         ///< after the last block
};

// Input held by the fast loop: the refills of one round (at most three take
// bytes, at most seven each), each reading a whole word.
constexpr std::ptrdiff_t FAST_INPUT = 32;
// Output room of the fast loop: two pairs of literals and a match, and the
// bytes a copy of whole words writes past its end.
constexpr std::ptrdiff_t FAST_ROOM = 4 + 258 + 32;

}  // namespace

struct InflateLibrary::Impl {
  // Bits taken from the input and not yet decoded, the next one lowest; none
  // above `count` outside the fast loop.
  std::uint64_t bits = 0;
  unsigned count = 0;
  Phase phase = Phase::BlockHeader;
  bool last = false;
  bool fixed_codes = false;  // the tables hold the fixed codes
  // Output of the block under way, and whether the last one gave PAIRED_AFTER bytes.
  std::uint64_t block_output = 0;
  bool last_block_large = false;

  // A dynamic block's header, as far as it has been read.
  unsigned litlen_count = 0;
  unsigned dist_count = 0;
  unsigned code_length_count = 0;
  unsigned have = 0;
  std::array<std::uint8_t, CODE_LENGTH_SYMBOLS> code_length_lengths{};
  std::array<std::uint8_t, LITLEN_SYMBOLS + DIST_SYMBOLS> lengths{};

  // A match under way.
  std::uint32_t length = 0;
  std::uint32_t distance = 0;

  // The latest output, at most HISTORY_CAPACITY bytes of it: all of it while
  // there is less than a window, at least a window after that.
  std::array<std::uint8_t, HISTORY_CAPACITY + HISTORY_SLACK> history{};
  std::size_t history_size = 0;

  std::array<std::uint32_t, LITLEN_TABLE_SIZE> litlen{};
  std::array<std::uint32_t, DIST_TABLE_SIZE> dist{};
  std::array<std::uint32_t, std::size_t{1} << CODE_LENGTH_BITS> code_length{};

  // Takes bytes from `in` while the bits held leave room for a whole byte
  // below the word's top bit, as the fast loop's refill needs.
  void pull(const std::uint8_t*& in, const std::uint8_t* in_end) noexcept {
    while (count <= 55 && in != in_end) {
      bits |= std::uint64_t{*in++} << count;
      count += 8;
    }
  }
  void drop(unsigned n) noexcept {
    bits >>= n;
    count -= n;
  }
  // The entry of the next code of `table`, once all its bits are held; `skip`
  // is set to the bits before it (a subtable's main bits).
  bool lookup(const std::uint32_t* table, unsigned main_bits, std::uint32_t& e, unsigned& skip) const noexcept {
    e = table[bits & low_bits(main_bits)];
    skip = 0;
    if ((e & SUBTABLE) != 0) {
      if (count < main_bits) return false;
      skip = main_bits;
      e = table[value(e) + ((bits >> main_bits) & low_bits(code_bits(e)))];
    }
    return count >= skip + needs(e);
  }

  void remember(const std::uint8_t* bytes, std::size_t n) noexcept;
  void use_fixed_codes() noexcept;
  std::optional<InflateFailure> read_counts() noexcept;
  std::optional<InflateFailure> read_code_lengths(const std::uint8_t*& in, const std::uint8_t* in_end) noexcept;
  std::optional<InflateFailure> read_lengths(const std::uint8_t*& in, const std::uint8_t* in_end) noexcept;
};

void InflateLibrary::Impl::remember(const std::uint8_t* bytes, std::size_t n) noexcept {
  if (n >= WINDOW) {
    std::memcpy(history.data(), bytes + n - WINDOW, WINDOW);
    history_size = WINDOW;
    return;
  }
  if (history_size + n > HISTORY_CAPACITY) {
    const std::size_t keep = WINDOW - n;
    std::memmove(history.data(), history.data() + history_size - keep, keep);
    history_size = keep;
  }
  std::memcpy(history.data() + history_size, bytes, n);
  history_size += n;
}

void InflateLibrary::Impl::use_fixed_codes() noexcept {
  if (fixed_codes) return;
  std::array<std::uint8_t, LITLEN_SYMBOLS> fixed{};
  std::fill_n(fixed.begin(), 144, 8);
  std::fill_n(fixed.begin() + 144, 112, 9);
  std::fill_n(fixed.begin() + 256, 24, 7);
  std::fill_n(fixed.begin() + 280, 8, 8);
  build_table(litlen.data(), LITLEN_MAIN_BITS, fixed.data(), LITLEN_SYMBOLS, litlen_entry);
  fixed.fill(5);
  build_table(dist.data(), DIST_MAIN_BITS, fixed.data(), DIST_SYMBOLS, dist_entry);
  fixed_codes = true;
}

std::optional<InflateFailure> InflateLibrary::Impl::read_counts() noexcept {
  litlen_count = 257 + static_cast<unsigned>(bits & 0x1F);
  dist_count = 1 + static_cast<unsigned>((bits >> 5) & 0x1F);
  code_length_count = 4 + static_cast<unsigned>((bits >> 10) & 0xF);
  drop(14);
  if (litlen_count > 286 || dist_count > 30) return InflateFailure::InvalidBlock;
  code_length_lengths.fill(0);
  have = 0;
  phase = Phase::CodeLengths;
  return std::nullopt;
}

std::optional<InflateFailure> InflateLibrary::Impl::read_code_lengths(const std::uint8_t*& in,
                                                                      const std::uint8_t* in_end) noexcept {
  while (have < code_length_count) {
    pull(in, in_end);
    if (count < 3) return std::nullopt;
    code_length_lengths[CODE_LENGTH_ORDER[have++]] = static_cast<std::uint8_t>(bits & 7);
    drop(3);
  }
  if (std::all_of(code_length_lengths.begin(), code_length_lengths.end(), [](std::uint8_t n) { return n == 0; }) ||
      !build_table(code_length.data(), CODE_LENGTH_BITS, code_length_lengths.data(), CODE_LENGTH_SYMBOLS,
                   code_length_entry)) {
    return InflateFailure::InvalidBlock;
  }
  have = 0;
  phase = Phase::Lengths;
  return std::nullopt;
}

std::optional<InflateFailure> InflateLibrary::Impl::read_lengths(const std::uint8_t*& in,
                                                                 const std::uint8_t* in_end) noexcept {
  const unsigned total = litlen_count + dist_count;
  while (have < total) {
    pull(in, in_end);
    const std::uint32_t e = code_length[bits & low_bits(CODE_LENGTH_BITS)];
    if ((e & EXCEPTIONAL) != 0) {
      if (count < CODE_LENGTH_BITS) return std::nullopt;
      return InflateFailure::InvalidBlock;
    }
    const unsigned symbol = value(e);
    const unsigned n = takes(e);
    if (symbol < 16) {
      if (count < n) return std::nullopt;
      drop(n);
      lengths[have++] = static_cast<std::uint8_t>(symbol);
      continue;
    }
    const unsigned extra = symbol == 16 ? 2 : symbol == 17 ? 3 : 7;
    if (count < n + extra) return std::nullopt;
    const auto more = static_cast<unsigned>((bits >> n) & low_bits(extra));
    drop(n + extra);
    const unsigned repeat = (symbol == 16 ? 3 : symbol == 17 ? 3 : 11) + more;
    if (symbol == 16 && have == 0) return InflateFailure::InvalidBlock;
    if (have + repeat > total) return InflateFailure::InvalidBlock;
    const std::uint8_t repeated = symbol == 16 ? lengths[have - 1] : 0;
    std::fill_n(lengths.begin() + have, repeat, repeated);
    have += repeat;
  }
  // The distance code's lengths follow the last literal/length code's.
  std::array<std::uint8_t, DIST_SYMBOLS> dists{};
  std::copy_n(lengths.begin() + litlen_count, dist_count, dists.begin());
  if (lengths[256] == 0 || !build_table(litlen.data(), LITLEN_MAIN_BITS, lengths.data(), litlen_count, litlen_entry) ||
      !build_table(dist.data(), DIST_MAIN_BITS, dists.data(), dist_count, dist_entry)) {
    return InflateFailure::InvalidBlock;
  }
  if (last_block_large) pair_literals(litlen.data());
  fixed_codes = false;
  phase = Phase::Symbols;
  return std::nullopt;
}

InflateLibrary::InflateLibrary() : impl_(std::make_unique<Impl>()) {}

InflateLibrary::~InflateLibrary() = default;

std::size_t InflateLibrary::state_size() noexcept { return sizeof(Impl); }

InflateLibrary::Step InflateLibrary::run(std::span<const std::uint8_t> input, std::span<std::uint8_t> output) {
  Impl& m = *impl_;
  Step step;
  const std::uint8_t* in = input.data();
  const std::uint8_t* const in_end = in + input.size();
  std::uint8_t* const out_begin = output.data();
  std::uint8_t* out = out_begin;
  std::uint8_t* const out_end = out + output.size();
  const std::uint8_t* const history_end = m.history.data() + m.history_size;

  // Copies `n` bytes of a match from `dist` back, the first ones from the
  // window where the match reaches back before this call's output.
  const auto copy_exact = [&](std::uint32_t n, std::uint32_t dist) {
    const auto produced = static_cast<std::size_t>(out - out_begin);
    if (dist > produced) {
      const std::size_t from_history = std::min<std::size_t>(n, dist - produced);
      std::memcpy(out, history_end - (dist - produced), from_history);
      out += from_history;
      n -= static_cast<std::uint32_t>(from_history);
    }
    const std::uint8_t* from = out - dist;
    for (std::uint32_t i = 0; i < n; ++i) out[i] = from[i];
    out += n;
  };

  std::optional<InflateFailure> failure;
  bool block_done = false;
  for (;;) {
    if (m.phase == Phase::Ended) {
      failure = InflateFailure::Internal;
      break;
    }
    if (m.phase == Phase::BlockHeader) {
      m.pull(in, in_end);
      if (m.count < 3) break;
      m.last = (m.bits & 1) != 0;
      const auto type = static_cast<unsigned>((m.bits >> 1) & 3);
      m.drop(3);
      if (type == 1) {
        m.use_fixed_codes();
        m.phase = Phase::Symbols;
      } else if (type == 2) {
        m.phase = Phase::Counts;
      } else {
        // Stored blocks are copied by the inflater and never come here.
        failure = type == 3 ? InflateFailure::InvalidBlock : InflateFailure::Internal;
        break;
      }
      continue;
    }
    if (m.phase == Phase::Counts) {
      m.pull(in, in_end);
      if (m.count < 14) break;
      if ((failure = m.read_counts())) break;
      continue;
    }
    if (m.phase == Phase::CodeLengths) {
      if ((failure = m.read_code_lengths(in, in_end))) break;
      if (m.phase == Phase::CodeLengths) break;
      continue;
    }
    if (m.phase == Phase::Lengths) {
      if ((failure = m.read_lengths(in, in_end))) break;
      if (m.phase == Phase::Lengths) break;
      continue;
    }
    if (m.phase == Phase::Copy) {
      const auto n = static_cast<std::uint32_t>(std::min<std::ptrdiff_t>(m.length, out_end - out));
      copy_exact(n, m.distance);
      m.length -= n;
      if (m.length != 0) break;
      m.phase = Phase::Symbols;
      continue;
    }

    // The fast loop: whole words of input, and room for anything a symbol
    // writes; its refill shifts by the bits held, which must be fewer than 64
    // (put_bits may give 64).
    if (m.phase == Phase::Symbols && in_end - in >= FAST_INPUT && out_end - out >= FAST_ROOM && m.count < 64) {
      std::uint64_t bits = m.bits;
      unsigned count = m.count;
      const std::uint32_t* const litlen = m.litlen.data();
      const std::uint32_t* const dists = m.dist.data();
      const auto refill = [&] {
        bits |= load_le64(in) << count;
        in += (63 - count) >> 3;
        count |= 56;
      };
      const auto take = [&](unsigned n) {
        bits >>= n;
        count -= n;
      };
      // take(takes(e)), shifting by the entry's low six bits as they stand.
      const auto take_entry = [&](std::uint32_t e) {
        bits >>= (e & 63);
        count -= e & TAKES_MASK;
      };
      // The entry of `table` that main-table entry `e` leads to: itself, or
      // the one of its subtable, the main index's bits taken.
      const auto resolve = [&](const std::uint32_t* table, unsigned main_bits, std::uint32_t e) {
        if ((e & SUBTABLE) != 0) {
          take(main_bits);
          e = table[value(e) + (bits & low_bits(code_bits(e)))];
        }
        return e;
      };
      const auto litlen_main = [&] { return litlen[bits & low_bits(LITLEN_MAIN_BITS)]; };
      const auto next_litlen = [&] { return resolve(litlen, LITLEN_MAIN_BITS, litlen_main()); };
      // One literal or a pair: two bytes stored either way, the second
      // overwritten after a single one.
      const auto put_literals = [&](std::uint32_t e) {
        const auto both = static_cast<std::uint16_t>(value(e));
        std::memcpy(out, &both, 2);
        out += 1 + ((e & PAIR) != 0 ? 1 : 0);
      };
      // The next code's main-table entry, looked up ahead: its load then runs
      // while the symbol before it is written. Every lookup ahead has the
      // main index's bits held.
      refill();
      std::uint32_t ahead = litlen_main();
      while (in_end - in >= FAST_INPUT && out_end - out >= FAST_ROOM) {
        refill();
        std::uint32_t e = resolve(litlen, LITLEN_MAIN_BITS, ahead);
        if ((e & LITERAL) != 0) {
          take_entry(e);
          put_literals(e);
          e = next_litlen();
          if ((e & LITERAL) != 0) {
            take_entry(e);
            put_literals(e);
            e = next_litlen();
            if ((e & LITERAL) != 0) {
              take_entry(e);
              put_literals(e);
              ahead = litlen_main();  // at least 56 - 3 * 15 bits held
              continue;
            }
          }
          refill();
        }
        if ((e & EXCEPTIONAL) != 0) {
          if (value(e) != 0) {
            failure = InflateFailure::InvalidSymbol;
          } else {
            take_entry(e);
            block_done = true;
          }
          break;
        }
        std::uint64_t before = bits;
        take_entry(e);
        const std::uint32_t length = with_extra(e, before);
        const std::uint32_t d = resolve(dists, DIST_MAIN_BITS, dists[bits & low_bits(DIST_MAIN_BITS)]);
        if ((d & EXCEPTIONAL) != 0) {
          failure = InflateFailure::InvalidSymbol;
          break;
        }
        before = bits;
        take_entry(d);
        const std::uint32_t dist = with_extra(d, before);
        refill();
        ahead = litlen_main();
        const auto produced = static_cast<std::size_t>(out - out_begin);
        std::uint8_t* const end = out + length;
        if (dist > produced) {
          if (dist - produced > m.history_size) {
            failure = InflateFailure::InvalidDistance;
            break;
          }
          // The first bytes from the window (at most the match), the rest from this call's output.
          const std::uint8_t* from = history_end - (dist - produced);
          const std::size_t n = std::min<std::size_t>(length, dist - produced);
          std::uint8_t* to = out;
          do {
            copy8(to, from);
            to += 8;
            from += 8;
          } while (to < out + n);
          out += n;
          if (out == end) continue;
        }
        const std::uint8_t* from = out - dist;
        if (dist >= 16) {
          // Most matches are short: the first 32 bytes without a test.
          copy16(out, from);
          copy16(out + 16, from + 16);
          out += 32;
          from += 32;
          while (out < end) {
            copy16(out, from);
            out += 16;
            from += 16;
          }
        } else if (dist >= 8) {
          do {
            copy8(out, from);
            out += 8;
            from += 8;
          } while (out < end);
        } else if (dist == 1) {
          const std::uint64_t byte = 0x0101010101010101ull * *from;
          do {
            std::memcpy(out, &byte, 8);
            std::memcpy(out + 8, &byte, 8);
            out += 16;
          } while (out < end);
        } else {
          // A byte at a time up to a multiple of the distance of at least a
          // word, then whole words from that far back, which repeat the same.
          const std::uint32_t period = dist * ((8 + dist - 1) / dist);
          std::uint8_t* const patterned = std::min(out + period, end);
          while (out < patterned) *out++ = *from++;
          while (out < end) {
            copy8(out, out - period);
            out += 8;
          }
        }
        out = end;
      }
      // Only the bits counted stay held; those above were read ahead and are read again.
      m.bits = bits & low_bits(count);
      m.count = count;
      if (failure || block_done) break;
      continue;
    }

    // One symbol at a time, once all its bits are held.
    if (m.phase == Phase::Symbols) {
      m.pull(in, in_end);
      std::uint32_t e;
      unsigned skip;
      if (!m.lookup(m.litlen.data(), LITLEN_MAIN_BITS, e, skip)) break;
      if ((e & LITERAL) != 0) {
        // A pair's first literal only: the second is decoded on its own next.
        if (out == out_end) break;
        m.drop(skip + code_bits(e));
        *out++ = static_cast<std::uint8_t>(value(e));
        continue;
      }
      if ((e & EXCEPTIONAL) != 0) {
        if (value(e) != 0) {
          failure = InflateFailure::InvalidSymbol;
        } else {
          m.drop(skip + takes(e));
          block_done = true;
        }
        break;
      }
      m.drop(skip);
      m.length = with_extra(e, m.bits);
      m.drop(takes(e));
      m.phase = Phase::Distance;
      continue;
    }
    if (m.phase == Phase::Distance) {
      m.pull(in, in_end);
      std::uint32_t d;
      unsigned skip;
      if (!m.lookup(m.dist.data(), DIST_MAIN_BITS, d, skip)) break;
      if ((d & EXCEPTIONAL) != 0) {
        failure = InflateFailure::InvalidSymbol;
        break;
      }
      m.drop(skip);
      m.distance = with_extra(d, m.bits);
      m.drop(takes(d));
      if (m.distance > static_cast<std::size_t>(out - out_begin) + m.history_size) {
        failure = InflateFailure::InvalidDistance;
        break;
      }
      m.phase = Phase::Copy;
      continue;
    }
  }

  m.block_output += static_cast<std::size_t>(out - out_begin);
  if (block_done) {
    m.last_block_large = m.block_output >= PAIRED_AFTER;
    m.block_output = 0;
    m.phase = m.last ? Phase::Ended : Phase::BlockHeader;
    (m.last ? step.ended : step.block_ended) = true;
  }
  step.taken = static_cast<std::size_t>(in - input.data());
  step.given = static_cast<std::size_t>(out - out_begin);
  step.failure = failure;
  m.remember(out_begin, step.given);
  return step;
}

HeldBits InflateLibrary::take_bits() noexcept {
  Impl& m = *impl_;
  HeldBits held{m.bits, m.count};
  if (m.phase == Phase::Ended) {
    // Past the last block only whole bytes count; the rest of its last byte is padding.
    held.value >>= held.count % 8;
    held.count -= held.count % 8;
  }
  m.bits = 0;
  m.count = 0;
  return held;
}

void InflateLibrary::begin_block(HeldBits& /*bits*/) noexcept {}

const unsigned InflateLibrary::MAX_PUT_BITS = 64;

const std::size_t InflateLibrary::HEADER_INPUT = 0;

void InflateLibrary::put_bits(HeldBits bits) noexcept {
  impl_->bits = bits.count >= 64 ? bits.value : bits.value & low_bits(bits.count);
  impl_->count = bits.count;
}

void InflateLibrary::add_to_window(std::span<const std::uint8_t> bytes) noexcept {
  impl_->remember(bytes.data(), bytes.size());
}

}  // namespace detail
}  // namespace brindlewick_format
