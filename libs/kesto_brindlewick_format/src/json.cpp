// The reader over the skipping engine: the operations a map/sequence visitor
// needs, the decoding of the few strings and numbers the envelope reads, and
// the reasons and positions of failures. Positions are offsets until a
// failure is made; only then are line feeds counted over the prefix.

#include "kesto_brindlewick_format/json.hpp"

#include "kesto_brindlewick_format/cpu_features.hpp"

#include <algorithm>

#include "json_engine.hpp"
#include "json_number.hpp"
#include "kesto_brindlewick_format/quoted.hpp"
#include "kesto_brindlewick_format/try.hpp"

namespace kesto_brindlewick_format::json {

namespace engine {

// The switch has no default label, so a compiler's switch warning can point out a Code added
// without its text. The last return covers a value outside the enumeration.
const char* reason(Code code) noexcept {
  switch (code) {
    case Code::Ok: return "";
    case Code::EofValue: return "EOF while parsing a value";
    case Code::EofObject: return "EOF while parsing an object";
    case Code::EofList: return "EOF while parsing a list";
    case Code::EofString: return "EOF while parsing a string";
    case Code::ExpectedValue: return "expected value";
    case Code::ExpectedIdent: return "expected ident";
    case Code::ExpectedColon: return "expected `:`";
    case Code::ExpectedObjectCommaOrEnd: return "expected `,` or `}`";
    case Code::ExpectedListCommaOrEnd: return "expected `,` or `]`";
    case Code::KeyMustBeString: return "key must be a string";
    case Code::TrailingComma: return "trailing comma";
    case Code::TrailingCharacters: return "trailing characters";
    case Code::InvalidNumber: return "invalid number";
    case Code::NumberOutOfRange: return "number out of range";
    case Code::InvalidEscape: return "invalid escape";
    case Code::UnexpectedEndOfHexEscape: return "unexpected end of hex escape";
    case Code::LoneLeadingSurrogate: return "lone leading surrogate in hex escape";
    case Code::InvalidUnicode: return "invalid unicode code point";
    case Code::ControlCharacter: return "control character (\\u0000-\\u001F) found while parsing a string";
  }
  return "";
}

}  // namespace engine

namespace {

using engine::Code;

std::string why(Code code) { return engine::reason(code); }

// The two engine routines that depend on the instruction set, kept together so that one Isa
// selects both.
struct Variant {
  engine::Result (*skip_value)(const std::uint8_t*, std::size_t, std::size_t, std::vector<std::uint64_t>&);
  std::size_t (*valid_utf8_prefix)(const std::uint8_t*, std::size_t) noexcept;
};

// A vector Isa must already have passed isa_available, as the Reader constructor ensures, because
// its routines would otherwise meet instructions the processor lacks. Off x86-64 the vector cases
// fall through to the scalar pair.
Variant variant(Isa isa) noexcept {
  switch (isa) {
#if defined(__x86_64__)
    case Isa::Avx512: return {engine::avx512::skip_value, engine::avx512::valid_utf8_prefix};
    case Isa::Avx2: return {engine::avx2::skip_value, engine::avx2::valid_utf8_prefix};
    case Isa::Sse2: return {engine::sse2::skip_value, engine::sse2::valid_utf8_prefix};
#else
    case Isa::Avx512:
    case Isa::Avx2:
    case Isa::Sse2:
#endif
    case Isa::Scalar: break;
  }
  return {engine::scalar::skip_value, engine::scalar::valid_utf8_prefix};
}

// Setting bit 0x20 folds upper case onto lower case, and the cast to eight bits wraps bytes below
// 'a' to large values, so one comparison tests both ends. 'F' gives 5 and passes, 'G' gives 6 and
// fails, '@' gives 0xFF and fails.
bool is_hex(std::uint8_t c) noexcept { return engine::is_digit(c) || static_cast<std::uint8_t>((c | 0x20) - 'a') <= 5; }

// Meaningful only for a byte that is_hex accepts: 'C' becomes 0x63 - 0x61 + 10 = 12.
unsigned hex_value(std::uint8_t c) noexcept {
  return engine::is_digit(c) ? c - unsigned{'0'} : (c | 0x20U) - unsigned{'a'} + 10;
}

// Appends one code point in one to four bytes. It does not check its argument, so the caller must
// keep out surrogates and values above 0x10FFFF. U+20AC takes the three-byte branch and becomes E2
// 82 AC.
void push_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

std::string Error::message() const {
  return reason + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

bool isa_available(Isa isa) noexcept { return isa_runs_on(isa, cpu_features()); }

// Sse2 needs no test because it belongs to the x86-64 baseline. Avx512 includes the whole Avx2
// demand but does not ask for VBMI or VBMI2, so a pass here does not cover the base64 AVX-512
// kernels, which are compiled for both.
bool isa_runs_on(Isa isa, [[maybe_unused]] const CpuFeatures& cpu) noexcept {
  switch (isa) {
    case Isa::Scalar: return true;
#if defined(__x86_64__)
    case Isa::Sse2: return true;
    case Isa::Avx2: return cpu.avx2 && cpu.bmi1 && cpu.bmi2 && cpu.lzcnt && cpu.popcnt;
    case Isa::Avx512: return isa_runs_on(Isa::Avx2, cpu) && cpu.avx512f && cpu.avx512bw;
#else
    case Isa::Sse2:
    case Isa::Avx2:
    case Isa::Avx512: return false;
#endif
  }
  return false;
}

Isa chosen_isa() noexcept {
  // Chosen on the first call and kept for the life of the process; the initialization of a local
  // static is thread-safe.
  static const Isa chosen = choose_isa(isa_available);
  return chosen;
}

// An instruction set the processor cannot run is silently replaced by the chosen one. The reader
// keeps a pointer into the text, so the text must outlive it.
Reader::Reader(std::span<const std::uint8_t> text, Isa isa) noexcept
    : data_(text.data()), size_(text.size()), isa_(isa_available(isa) ? isa : chosen_isa()) {}

Reader::Reader(std::string_view text, Isa isa) noexcept
    : Reader(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), isa) {}

// Moves past whitespace but not past the byte it returns, so repeated calls give the same answer.
// Many methods rely on this to leave pos_ on the byte they then consume or report.
std::optional<std::uint8_t> Reader::peek() noexcept {
  while (pos_ < size_ && engine::is_space(data_[pos_])) ++pos_;
  if (pos_ == size_) return std::nullopt;
  return data_[pos_];
}

Error Reader::error_at(std::string reason, std::size_t offset) const {
  const std::uint8_t* const begin = data_;
  const std::uint8_t* const at = data_ + std::min(offset, size_);
  const auto last_feed = std::find(std::make_reverse_iterator(at), std::make_reverse_iterator(begin), '\n');
  // The base of the reverse iterator lies just after the line feed found, or at the start of the
  // text if there is none.
  const std::uint8_t* const line_start = last_feed.base();
  const auto feeds = static_cast<std::uint64_t>(std::count(begin, line_start, '\n'));
  return Error{std::move(reason), 1 + feeds, static_cast<std::uint64_t>(at - line_start)};
}

// Reports the next byte as if it had been consumed, without moving pos_. Call it after peek(), or
// the position may name whitespace before that byte.
Error Reader::error_after_next(std::string reason) const {
  return error_at(std::move(reason), std::min(pos_ + 1, size_));
}

Error Reader::fix_position(Error error) const {
  if (error.line != 0) return error;
  return error_here(std::move(error.reason));
}

std::expected<void, Error> Reader::skip_value() {
  const engine::Result result = variant(isa_).skip_value(data_, size_, pos_, stack_);
  // On failure pos_ stays where it was, and the position comes from the engine's result instead.
  if (result.code != Code::Ok) return std::unexpected(error_at(why(result.code), result.pos));
  pos_ = result.pos;
  return {};
}

std::expected<Span, Error> Reader::skip_value_span() {
  (void)peek();
  // Taken after the whitespace is skipped, so that the span starts at the value itself.
  const std::size_t begin = pos_;
  BW_TRY(skip_value());
  return Span{begin, pos_};
}

std::expected<void, Error> Reader::check_utf8(Span span) const {
  const std::size_t valid = variant(isa_).valid_utf8_prefix(data_ + span.begin, span.end - span.begin);
  if (valid == span.end - span.begin) return {};
  // Points just past the first byte that does not fit, in offsets of the whole text: a span
  // beginning at 10 with 3 valid bytes reports 14.
  return std::unexpected(error_at(why(Code::InvalidUnicode), span.begin + valid + 1));
}

// Expects the opening quote to be consumed already and leaves pos_ behind the closing one. Each
// turn copies a run of plain bytes, then deals with the byte that stopped it. After a failure
// `out` may hold the part decoded so far.
std::expected<void, Error> Reader::decode_string(std::string& out) {
  const std::size_t start = pos_;
  out.clear();
  // Four hex digits of a \u escape; failures name the offending digit.
  const auto hex4 = [this]() -> std::expected<unsigned, Error> {
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
      if (pos_ == size_) return std::unexpected(error_at(why(Code::EofString), size_));
      const std::uint8_t c = data_[pos_++];
      if (!is_hex(c)) return std::unexpected(error_at(why(Code::InvalidEscape), pos_));
      value = value << 4 | hex_value(c);
    }
    return value;
  };
  for (;;) {
    const std::size_t run = engine::string_tail(data_ + pos_, data_ + size_);
    out.append(reinterpret_cast<const char*>(data_ + pos_), run);
    pos_ += run;
    if (pos_ == size_) return std::unexpected(error_at(why(Code::EofString), size_));
    const std::uint8_t c = data_[pos_];
    if (c == '"') {
      ++pos_;
      // Escapes decode to whole characters, so the raw bytes are valid UTF-8
      // exactly when the decoded text is.
      return check_utf8(Span{start, pos_ - 1});
    }
    // A run ends at the end of the text, a quote, a backslash or a control character; the first
    // three are ruled out by now.
    if (c != '\\') return std::unexpected(error_at(why(Code::ControlCharacter), pos_ + 1));
    ++pos_;
    if (pos_ == size_) return std::unexpected(error_at(why(Code::EofString), size_));
    switch (data_[pos_++]) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '/': out.push_back('/'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        const unsigned n1 = BW_TRY(hex4());
        // A trailing half cannot open a pair, so it is refused before the test below lets other
        // non-surrogates through as single characters.
        if (n1 >= 0xDC00 && n1 <= 0xDFFF) return std::unexpected(error_here(why(Code::LoneLeadingSurrogate)));
        if (n1 < 0xD800 || n1 > 0xDBFF) {
          push_utf8(out, n1);
          break;
        }
        // A leading surrogate: the trailing half must follow as \uXXXX.
        for (const std::uint8_t expected : {std::uint8_t{'\\'}, std::uint8_t{'u'}}) {
          if (pos_ == size_) return std::unexpected(error_at(why(Code::EofString), size_));
          if (data_[pos_++] != expected) return std::unexpected(error_here(why(Code::UnexpectedEndOfHexEscape)));
        }
        const unsigned n2 = BW_TRY(hex4());
        if (n2 < 0xDC00 || n2 > 0xDFFF) return std::unexpected(error_here(why(Code::LoneLeadingSurrogate)));
        push_utf8(out, (((n1 - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
        break;
      }
      default: return std::unexpected(error_here(why(Code::InvalidEscape)));
    }
  }
}

std::expected<void, Error> Reader::read_string(std::string& out, std::string_view expected) {
  const auto next = peek();
  if (!next) return std::unexpected(error_after_next(why(Code::EofValue)));
  if (*next != '"') return std::unexpected(invalid_type(expected));
  advance();
  return decode_string(out);
}

// The caller has consumed the first letter. What follows the word is not examined, so in `nullx`
// the `x` is left for the next read to refuse.
std::expected<void, Error> Reader::read_ident(std::string_view rest) {
  for (const char expected : rest) {
    if (pos_ == size_) return std::unexpected(error_at(why(Code::EofValue), size_));
    if (data_[pos_++] != static_cast<std::uint8_t>(expected)) {
      return std::unexpected(error_here(why(Code::ExpectedIdent)));
    }
  }
  return {};
}

std::expected<Reader::Number, Error> Reader::read_number() {
  (void)peek();
  const std::size_t begin = pos_;
  // The grammar is checked by the engine, so that a number read here fails
  // exactly as the same number fails when skipped.
  BW_TRY(skip_value());
  // Converts exactly the bytes just skipped. A number too large to represent fails here, with pos_
  // already behind it.
  const auto value = number::convert(data_ + begin, pos_ - begin);
  if (!value) return std::unexpected(error_here(why(Code::NumberOutOfRange)));
  switch (value->type) {
    case number::Value::Type::Unsigned: return Number{Number::Type::Unsigned, value->u, 0, 0};
    case number::Value::Type::Signed: return Number{Number::Type::Signed, 0, value->i, 0};
    case number::Value::Type::Float: break;
  }
  return Number{Number::Type::Float, 0, 0, value->f};
}

std::string Reader::describe(const Number& number) {
  switch (number.type) {
    case Number::Type::Unsigned: return "integer `" + std::to_string(number.u) + "`";
    case Number::Type::Signed: return "integer `" + std::to_string(number.i) + "`";
    case Number::Type::Float: break;
  }
  return "floating point `" + number::display(number.f) + "`";
}

// A float is refused as an invalid type whatever its value, while an integer that is negative or
// above max is an invalid value. With a max of UINT32_MAX, 5000000000 is the latter.
std::expected<std::uint64_t, Error> Reader::read_unsigned(std::uint64_t max, std::string_view expected) {
  const auto next = peek();
  if (!next) return std::unexpected(error_after_next(why(Code::EofValue)));
  if (*next != '-' && !engine::is_digit(*next)) return std::unexpected(invalid_type(expected));
  const Number number = BW_TRY(read_number());
  if (number.type == Number::Type::Unsigned && number.u <= max) return number.u;
  const char* const what = number.type == Number::Type::Float ? "invalid type: " : "invalid value: ";
  return std::unexpected(error_here(what + describe(number) + ", expected " + std::string(expected)));
}

std::expected<std::uint32_t, Error> Reader::read_u32() {
  return static_cast<std::uint32_t>(BW_TRY(read_unsigned(UINT32_MAX, "u32")));
}

std::expected<std::uint64_t, Error> Reader::read_u64() { return read_unsigned(UINT64_MAX, "u64"); }

std::expected<bool, Error> Reader::read_bool() {
  const auto next = peek();
  if (!next) return std::unexpected(error_after_next(why(Code::EofValue)));
  if (*next != 't' && *next != 'f') return std::unexpected(invalid_type("a boolean"));
  advance();
  // `next` is a copy of the first letter, so it still tells the two words apart after the reader
  // has moved on.
  BW_TRY(read_ident(*next == 't' ? "rue" : "alse"));
  return *next == 't';
}

// Returns false without consuming the value, so the caller can read it another way. A value that
// starts with `n` but is not null is an error, not false.
std::expected<bool, Error> Reader::read_null_if_next() {
  if (peek() != std::optional<std::uint8_t>('n')) return false;
  advance();
  BW_TRY(read_ident("ull"));
  return true;
}

// Builds the mismatch error by reading what is actually there. Scalars are consumed, so the error
// is placed after them, and a malformed scalar returns its own error instead. Arrays and objects
// are named from their bracket and left unread.
Error Reader::invalid_type(std::string_view expected) {
  const auto next = peek();
  std::string found;
  switch (next.value_or(0)) {
    case 'n':
    case 't':
    case 'f': {
      advance();
      const std::string_view rest = *next == 'n' ? "ull" : *next == 't' ? "rue" : "alse";
      if (auto ident = read_ident(rest); !ident) return std::move(ident.error());
      found = *next == 'n' ? "null" : *next == 't' ? "boolean `true`" : "boolean `false`";
      break;
    }
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': {
      auto number = read_number();
      if (!number) return std::move(number.error());
      found = describe(*number);
      break;
    }
    case '"': {
      advance();
      std::string text;
      if (auto decoded = decode_string(text); !decoded) return std::move(decoded.error());
      found = "string " + quoted(text);
      break;
    }
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    default: return error_after_next(why(Code::ExpectedValue));
  }
  return error_here("invalid type: " + found + ", expected " + std::string(expected));
}

// Finds the start of the next entry in an object or array. An empty result means the closing
// bracket comes next; it is left for end_object or end_array to consume. `first` must start as
// true and is cleared by the first entry, after which a comma is demanded.
std::expected<std::optional<std::uint8_t>, Error> Reader::next_entry(bool& first, std::uint8_t close) {
  const bool object = close == '}';
  auto next = peek();
  if (!next) return std::unexpected(error_after_next(why(object ? Code::EofObject : Code::EofList)));
  if (*next == close) return std::nullopt;
  if (*next == ',' && !first) {
    advance();
    next = peek();
  } else if (first) {
    first = false;
  } else {
    return std::unexpected(
        error_after_next(why(object ? Code::ExpectedObjectCommaOrEnd : Code::ExpectedListCommaOrEnd)));
  }
  // A bracket right after the comma is returned like any other byte, so that the callers can
  // report it: `[1,]` makes next_element see `]` and fail with a trailing comma.
  if (!next) return std::unexpected(error_after_next(why(Code::EofValue)));
  return *next;
}

// On true the key is decoded and the reader stands before the colon, so object_colon must come
// before the value is read.
std::expected<bool, Error> Reader::next_key(bool& first, std::string& out) {
  const std::optional<std::uint8_t> next = BW_TRY(next_entry(first, '}'));
  if (!next) return false;
  if (*next == '"') {
    advance();
    BW_TRY(decode_string(out));
    return true;
  }
  if (*next == '}') return std::unexpected(error_after_next(why(Code::TrailingComma)));
  return std::unexpected(error_after_next(why(Code::KeyMustBeString)));
}

std::expected<void, Error> Reader::object_colon() {
  const auto next = peek();
  if (!next) return std::unexpected(error_after_next(why(Code::EofObject)));
  if (*next != ':') return std::unexpected(error_after_next(why(Code::ExpectedColon)));
  advance();
  return {};
}

std::expected<void, Error> Reader::end_object() {
  const auto next = peek();
  if (!next) return std::unexpected(error_after_next(why(Code::EofObject)));
  if (*next == '}') {
    advance();
    return {};
  }
  return std::unexpected(error_after_next(why(*next == ',' ? Code::TrailingComma : Code::TrailingCharacters)));
}

std::expected<bool, Error> Reader::next_element(bool& first) {
  const std::optional<std::uint8_t> next = BW_TRY(next_entry(first, ']'));
  if (!next) return false;
  if (*next == ']') return std::unexpected(error_after_next(why(Code::TrailingComma)));
  return true;
}

std::expected<void, Error> Reader::end_array() {
  const auto next = peek();
  if (!next) return std::unexpected(error_after_next(why(Code::EofList)));
  if (*next == ']') {
    advance();
    return {};
  }
  // Looks past the comma to tell the two mistakes apart: `,]` is a trailing comma, while `,5]` is
  // a surplus element and counts as trailing characters.
  if (*next == ',') {
    advance();
    const bool closes = peek() == std::optional<std::uint8_t>(']');
    return std::unexpected(error_after_next(why(closes ? Code::TrailingComma : Code::TrailingCharacters)));
  }
  return std::unexpected(error_after_next(why(Code::TrailingCharacters)));
}

std::expected<void, Error> Reader::end() {
  // peek() skips whitespace first, so blanks after the value are accepted.
  if (peek()) return std::unexpected(error_after_next(why(Code::TrailingCharacters)));
  return {};
}

// Accepts exactly one value with optional whitespace around it, and returns the first failure
// found.
std::expected<void, Error> validate(std::span<const std::uint8_t> text, Isa isa) {
  Reader reader(text, isa);
  if (auto skipped = reader.skip_value(); !skipped) return skipped;
  return reader.end();
}

}  // namespace kesto_brindlewick_format::json
