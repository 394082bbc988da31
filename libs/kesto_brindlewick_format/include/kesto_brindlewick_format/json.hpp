#pragma once
// The JSON scanner: validates and skips values without building them, and
// reads the few values the envelope needs. Reasons follow the wording of the
// common Rust deserialiser; positions are computed only when a failure is made.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kesto_brindlewick_format/cpu_features.hpp"
#include "kesto_brindlewick_format/isa.hpp"
#include "kesto_brindlewick_format/try.hpp"

namespace kesto_brindlewick_format::json {

/// A JSON failure: the reason and the 1-based line and byte column just after
/// the offending byte (column 0 on an empty line).
struct Error {
  std::string reason;
  std::uint64_t line = 1;
  std::uint64_t column = 0;

  /// "{reason} at line {line} column {column}".
  [[nodiscard]] std::string message() const;
  friend bool operator==(const Error&, const Error&) = default;
};

/// The bytes [begin, end) of a value, as offsets into the text.
struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;
  friend bool operator==(const Span&, const Span&) = default;
};

/// The instruction sets the skipping loop is built for (isa.hpp); all give identical results.
using kesto_brindlewick_format::Isa;

/// Whether a processor with `cpu` runs the skipping loop built for `isa`: it
/// has every extension the loop is compiled for.
[[nodiscard]] bool isa_runs_on(Isa isa, const CpuFeatures& cpu) noexcept;
/// Whether this build and this processor can run `isa`.
[[nodiscard]] bool isa_available(Isa isa) noexcept;
/// The instruction set readers use unless told otherwise, chosen once.
[[nodiscard]] Isa chosen_isa() noexcept;

/// A forward reader over borrowed JSON bytes, with the operations of a
/// map/sequence visitor; it never reads past the span it was given. An
/// instruction set this processor lacks is replaced by chosen_isa().
class Reader {
public:
  explicit Reader(std::span<const std::uint8_t> text, Isa isa = chosen_isa()) noexcept;
  explicit Reader(std::string_view text, Isa isa = chosen_isa()) noexcept;

  /// The whole text being read.
  [[nodiscard]] std::span<const std::uint8_t> text() const noexcept { return {data_, size_}; }
  /// Bytes read so far.
  [[nodiscard]] std::size_t offset() const noexcept { return pos_; }

  /// Skips whitespace and gives the next byte, left unread; nullopt at the end.
  [[nodiscard]] std::optional<std::uint8_t> peek() noexcept;
  /// Reads the byte that peek() gave.
  void advance() noexcept { ++pos_; }

  /// A failure positioned `offset` bytes into the text.
  [[nodiscard]] Error error_at(std::string reason, std::size_t offset) const;
  /// A failure positioned at the current offset.
  [[nodiscard]] Error error_here(std::string reason) const { return error_at(std::move(reason), pos_); }
  /// A failure positioned just after the next byte, or at the end when there is none.
  [[nodiscard]] Error error_after_next(std::string reason) const;
  /// A failure whose position is fixed later by fix_position (line 0 marks it).
  [[nodiscard]] static Error unpositioned(std::string reason) { return Error{std::move(reason), 0, 0}; }
  /// Places an unpositioned failure at the current offset; others pass unchanged.
  [[nodiscard]] Error fix_position(Error error) const;

  /// Validates and skips one value of any depth.
  [[nodiscard]] std::expected<void, Error> skip_value();
  /// Validates and skips one value, giving its bytes without the whitespace around it.
  [[nodiscard]] std::expected<Span, Error> skip_value_span();
  /// Fails with "invalid unicode code point" unless `span` is valid UTF-8.
  [[nodiscard]] std::expected<void, Error> check_utf8(Span span) const;

  /// Reads a string into `out`, unescaped and checked as UTF-8; any other value
  /// fails with an "invalid type" reason naming `expected`.
  [[nodiscard]] std::expected<void, Error> read_string(std::string& out, std::string_view expected = "a string");
  /// Reads an integer literal of 0 to 4294967295.
  [[nodiscard]] std::expected<std::uint32_t, Error> read_u32();
  /// Reads an integer literal of 0 to 18446744073709551615.
  [[nodiscard]] std::expected<std::uint64_t, Error> read_u64();
  /// Reads `true` or `false`.
  [[nodiscard]] std::expected<bool, Error> read_bool();
  /// Reads `null` when it is next, giving true; leaves anything else unread.
  [[nodiscard]] std::expected<bool, Error> read_null_if_next();
  /// Reads the next value and gives the "invalid type" failure that describes it.
  [[nodiscard]] Error invalid_type(std::string_view expected);

  /// After `{`: reads the next key into `out`, or gives false at the closing brace (left unread).
  [[nodiscard]] std::expected<bool, Error> next_key(bool& first, std::string& out);
  /// After `{`: reads each entry up to the closing brace (left unread): the key, a
  /// "duplicate field" failure if it is one of `once` and came before, the colon,
  /// then `value(key)`, which reads the value and returns std::expected<void, Error>.
  template <class Value>
  [[nodiscard]] std::expected<void, Error> read_members(std::initializer_list<std::string_view> once, Value&& value) {
    std::uint64_t seen = 0;  // one bit per name of `once`
    bool first = true;
    std::string key;
    while (BW_TRY(next_key(first, key))) {
      if (const auto at = std::ranges::find(once, key); at != once.end()) {
        const std::uint64_t bit = std::uint64_t{1} << (at - once.begin());
        if ((seen & bit) != 0) return std::unexpected(unpositioned("duplicate field `" + key + "`"));
        seen |= bit;
      }
      BW_TRY(object_colon());
      BW_TRY(value(std::string_view(key)));
    }
    return {};
  }
  /// Reads the colon after a key.
  [[nodiscard]] std::expected<void, Error> object_colon();
  /// Reads the closing brace.
  [[nodiscard]] std::expected<void, Error> end_object();
  /// After `[`: gives true when another element follows (left unread), false at the closing bracket.
  [[nodiscard]] std::expected<bool, Error> next_element(bool& first);
  /// Reads the closing bracket; anything more is "trailing characters".
  [[nodiscard]] std::expected<void, Error> end_array();
  /// Succeeds when only whitespace is left.
  [[nodiscard]] std::expected<void, Error> end();

  /// Ends an object after its entries were visited: the closing brace is read
  /// even after a failure, which is then positioned after it.
  template <class T>
  [[nodiscard]] std::expected<T, Error> finish_object(std::expected<T, Error> visited) {
    auto ended = end_object();
    if (!visited) return std::unexpected(fix_position(std::move(visited.error())));
    BW_TRY(std::move(ended));
    return visited;
  }
  /// Ends an array after its elements were visited, as finish_object does for objects.
  template <class T>
  [[nodiscard]] std::expected<T, Error> finish_array(std::expected<T, Error> visited) {
    auto ended = end_array();
    if (!visited) return std::unexpected(fix_position(std::move(visited.error())));
    BW_TRY(std::move(ended));
    return visited;
  }

  /// Reads a whole text holding one record in object or array form: `object`
  /// visits the entries after `{`, `array` the elements after `[`; any other
  /// value fails as "invalid type" naming `expected`, and only whitespace may follow.
  template <class T, class Object, class Array>
  [[nodiscard]] std::expected<T, Error> read_record(Object&& object, Array&& array, std::string_view expected) {
    const auto next = peek();
    if (!next) return std::unexpected(error_after_next("EOF while parsing a value"));
    std::expected<T, Error> record;
    if (*next == '{') {
      advance();
      record = finish_object(object(*this));
    } else if (*next == '[') {
      advance();
      record = finish_array(array(*this));
    } else {
      return std::unexpected(invalid_type(expected));
    }
    if (!record) return record;
    BW_TRY(end());
    return record;
  }

private:
  // The three shapes a number literal converts to, as the reference reader has them.
  struct Number {
    enum class Type : std::uint8_t { Unsigned, Signed, Float } type;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;
  };
  [[nodiscard]] std::expected<Number, Error> read_number();
  [[nodiscard]] std::expected<void, Error> decode_string(std::string& out);
  // Before an entry of an object (`close` is '}') or an element of an array (']'): nullopt at
  // the closing bracket (left unread), otherwise the byte after the comma, if one was due.
  [[nodiscard]] std::expected<std::optional<std::uint8_t>, Error> next_entry(bool& first, std::uint8_t close);
  [[nodiscard]] std::expected<void, Error> read_ident(std::string_view rest);
  [[nodiscard]] std::expected<std::uint64_t, Error> read_unsigned(std::uint64_t max, std::string_view expected);
  [[nodiscard]] static std::string describe(const Number& number);

  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
  Isa isa_;
  // The skipping stack, one bit per open bracket; kept so its storage is reused.
  std::vector<std::uint64_t> stack_;
};

/// Validates `text` as exactly one JSON value with only whitespace around it.
[[nodiscard]] std::expected<void, Error> validate(std::span<const std::uint8_t> text, Isa isa = chosen_isa());

}  // namespace kesto_brindlewick_format::json
