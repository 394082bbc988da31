#pragma once
// The skipping engine shared by the reader and its instruction-set variants.
// Each variant (scalar, SSE2, AVX2, AVX-512) compiles json_engine.inc in its own
// namespace with its own run-length primitives; all give identical results.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kesto_brindlewick_format::json::engine {

/// Why a scan stopped; Ok when it did not fail.
enum class Code : std::uint8_t {
  Ok,
  EofValue,
  EofObject,
  EofList,
  EofString,
  ExpectedValue,
  ExpectedIdent,
  ExpectedColon,
  ExpectedObjectCommaOrEnd,
  ExpectedListCommaOrEnd,
  KeyMustBeString,
  TrailingComma,
  TrailingCharacters,
  InvalidNumber,
  NumberOutOfRange,
  InvalidEscape,
  UnexpectedEndOfHexEscape,
  LoneLeadingSurrogate,
  InvalidUnicode,
  ControlCharacter,
};

/// The reason text of `code`.
[[nodiscard]] const char* reason(Code code) noexcept;

/// Where a scan ended: after the value on success, else the failure's position
/// (just after the offending byte, or the end of the text).
struct Result {
  std::size_t pos;
  Code code;
};

/// One bit per open bracket (1 = object), growing with the nesting; no depth limit.
class BitStack {
public:
  explicit BitStack(std::vector<std::uint64_t>& words) noexcept : words_(words) {}
  [[nodiscard]] bool empty() const noexcept { return depth_ == 0; }
  void push(bool object) {
    const std::size_t word = depth_ >> 6;
    if (word == words_.size()) words_.push_back(0);
    const std::uint64_t bit = std::uint64_t{1} << (depth_ & 63);
    words_[word] = object ? (words_[word] | bit) : (words_[word] & ~bit);
    ++depth_;
  }
  /// Pops the top; gives whether the new top is an object (false when empty).
  bool pop() noexcept {
    --depth_;
    if (depth_ == 0) return false;
    const std::size_t top = depth_ - 1;
    return ((words_[top >> 6] >> (top & 63)) & 1U) != 0;
  }

private:
  std::vector<std::uint64_t>& words_;
  std::size_t depth_ = 0;
};

// Scalar forms of the primitives, for tails shorter than a vector.
inline bool is_string_special(std::uint8_t c) noexcept { return c == '"' || c == '\\' || c < 0x20; }
inline bool is_digit(std::uint8_t c) noexcept { return static_cast<std::uint8_t>(c - '0') <= 9; }
inline bool is_space(std::uint8_t c) noexcept { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
inline std::size_t string_tail(const std::uint8_t* p, const std::uint8_t* end) noexcept {
  const std::uint8_t* q = p;
  while (q < end && !is_string_special(*q)) ++q;
  return static_cast<std::size_t>(q - p);
}
inline std::size_t digit_tail(const std::uint8_t* p, const std::uint8_t* end) noexcept {
  const std::uint8_t* q = p;
  while (q < end && is_digit(*q)) ++q;
  return static_cast<std::size_t>(q - p);
}
inline std::size_t space_tail(const std::uint8_t* p, const std::uint8_t* end) noexcept {
  const std::uint8_t* q = p;
  while (q < end && is_space(*q)) ++q;
  return static_cast<std::size_t>(q - p);
}
inline std::size_t ascii_tail(const std::uint8_t* p, const std::uint8_t* end) noexcept {
  const std::uint8_t* q = p;
  while (q < end && *q < 0x80) ++q;
  return static_cast<std::size_t>(q - p);
}

/// Bit i describes byte i of a 64-byte block inside a string.
struct StringMasks {
  std::uint64_t quote;
  std::uint64_t backslash;
  std::uint64_t control;  // bytes below 0x20
};

/// What may follow a backslash in the same block: a one-letter escape, 'u',
/// and the hex digits that follow 'u'.
struct EscapeMasks {
  std::uint64_t simple;
  std::uint64_t u;
  std::uint64_t hex;
};

/// Bit i describes byte i of a window that starts at a number's first byte.
struct NumberMasks {
  std::uint64_t window;  // the bits the window covers
  std::uint64_t digit;
  std::uint64_t zero;
  std::uint64_t dot;
  std::uint64_t exp;     // 'e' or 'E'
  std::uint64_t minus;
  std::uint64_t plus;
  std::uint64_t comma;
};

/// The masks of the same window seen from `shift` bytes further on.
inline NumberMasks shifted(const NumberMasks& m, unsigned shift) noexcept {
  return {m.window >> shift, m.digit >> shift, m.zero >> shift, m.dot >> shift,
          m.exp >> shift,    m.minus >> shift, m.plus >> shift, m.comma >> shift};
}

// One variant's entry points: skip one value (whitespace before it allowed)
// starting at offset `pos`, and find the length of the valid UTF-8 prefix.
#define BW_JSON_ENGINE_DECLARE(ns)                                                                  \
  namespace ns {                                                                                    \
  [[nodiscard]] Result skip_value(const std::uint8_t* text, std::size_t size, std::size_t pos,      \
                                  std::vector<std::uint64_t>& stack);                               \
  [[nodiscard]] std::size_t valid_utf8_prefix(const std::uint8_t* text, std::size_t size) noexcept; \
  }

BW_JSON_ENGINE_DECLARE(scalar)
#if defined(__x86_64__)
BW_JSON_ENGINE_DECLARE(sse2)
BW_JSON_ENGINE_DECLARE(avx2)
BW_JSON_ENGINE_DECLARE(avx512)
#endif
#undef BW_JSON_ENGINE_DECLARE

}  // namespace kesto_brindlewick_format::json::engine
