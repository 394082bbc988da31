/*
 * Tests the JSON validator and the Reader, with the scalar engine as the reference for the vector
 * ones. Hand-written tables first fix the verdict, message and position of known inputs on each
 * instruction set. The VectorEngines tests then generate truncated, mutated and random texts, take
 * the scalar outcome as the expected one and require the same string from each vector engine the
 * machine can run. The last tests use Reader directly for UTF-8 checks, number conversion and
 * value spans.
 */
#include "kesto_brindlewick_format/json.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace kesto_brindlewick_format::json {
namespace {

// The span borrows the characters of text, so the text must outlive it.
std::span<const std::uint8_t> bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The comparison tests loop over this list and skip themselves when it is empty, so that a machine
// with no vector engine does not report agreement that was never tested. The table tests instead
// pass all four sets without asking, so validate must give the right answer for a set the machine
// lacks too.
std::vector<Isa> vector_isas() {
  std::vector<Isa> isas;
  for (const Isa isa : {Isa::Sse2, Isa::Avx2, Isa::Avx512}) {
    if (isa_available(isa)) isas.push_back(isa);
  }
  return isas;
}

// The failure message of validating `text`, or "" when it is valid.
std::string outcome(std::string_view text, Isa isa) {
  // Success is reported as an empty string, so an error with an empty message would pass for valid
  // text.
  const auto result = validate(bytes(text), isa);
  return result ? std::string() : result.error().message();
}

TEST(Validate, SkipsEveryKindOfValue) {
  for (const std::string_view text : {
           R"(0)",
           R"(-0.0e+0)",
           R"(12.5E-3)",
           R"(-1234567890123456789012345678901234567890)",
           R"(1e999999)",
           "true",
           "false",
           "null",
           R"("")",
           R"("\"\\\/\b\f\n\r\t\u00aF\uD800")",
           "[]",
           "{}",
           " [ 1 , { \"a\" : [ ] } , \"x\" ] ",
           "\t\n\r {\"a\":{\"b\":{\"c\":[[[null]]]}},\"a\":1}",
           // Skipped strings are not checked as UTF-8.
           "\"\xFF\xFE\xC0\x80\xED\xA0\x80\"",
       }) {
    for (const Isa isa : {Isa::Scalar, Isa::Sse2, Isa::Avx2, Isa::Avx512}) {
      EXPECT_EQ(outcome(text, isa), "") << text;
    }
  }
}

TEST(Validate, GivesTheReasonAndPositionOfEachSyntaxError) {
  struct Case {
    std::string_view text;
    std::string message;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"\n\n", "EOF while parsing a value at line 3 column 0"},
      {"[1,\n2", "EOF while parsing a list at line 2 column 1"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"abc\\", "EOF while parsing a string at line 1 column 5"},
      {"tr", "EOF while parsing a value at line 1 column 2"},
      {"trUe", "expected ident at line 1 column 3"},
      {"x", "expected value at line 1 column 1"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\"a\":1,", "EOF while parsing an object at line 1 column 7"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1]", "expected `,` or `}` at line 1 column 7"},
      {"[1}", "expected `,` or `]` at line 1 column 3"},
      {"{,}", "key must be a string at line 1 column 2"},
      {"[,1]", "expected value at line 1 column 2"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"- 1", "invalid number at line 1 column 2"},
      {"-", "invalid number at line 1 column 1"},
      {"00", "invalid number at line 1 column 2"},
      {"1.e3", "invalid number at line 1 column 3"},
      {"1e", "invalid number at line 1 column 2"},
      {"1e+x", "invalid number at line 1 column 4"},
      {".5", "expected value at line 1 column 1"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u00G0\"", "invalid escape at line 1 column 6"},
      {"\"\\u00", "EOF while parsing a string at line 1 column 5"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      // The position is just after the line feed, so on the next line.
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {std::string_view("\"\0\"", 3),
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 2"},
      {"\x7F", "expected value at line 1 column 1"},
      // Form feed and vertical tab are not JSON whitespace.
      {"\f0", "expected value at line 1 column 1"},
      {"[1,\v2]", "expected value at line 1 column 4"},
      {"{\"a\":1\f}", "expected `,` or `}` at line 1 column 7"},
  };
  for (const Case& c : cases) {
    for (const Isa isa : {Isa::Scalar, Isa::Sse2, Isa::Avx2, Isa::Avx512}) {
      EXPECT_EQ(outcome(c.text, isa), c.message) << c.text;
    }
  }
}

TEST(Validate, NestsAMillionLevelsWithoutRecursion) {
  constexpr std::size_t DEPTH = 1'000'000;
  std::string text;
  // Even levels open an array and odd levels an object with an empty key. The closing loop below
  // uses the same parity from the inside out, so both must change together.
  for (std::size_t i = 0; i < DEPTH; ++i) text += i % 2 == 0 ? "[" : "{\"\":";
  // The extra one skips the 0 appended next. With 500,000 openers of one byte and 500,000 of four,
  // the 0 is at offset 2,500,000 and the first closer at 2,500,001, which is column 2,500,002.
  const std::size_t innermost = text.size() + 1;  // offset of the first closer
  text += "0";
  for (std::size_t i = DEPTH; i-- > 0;) text += i % 2 == 0 ? "]" : "}";
  for (const Isa isa : {Isa::Scalar, Isa::Sse2, Isa::Avx2, Isa::Avx512}) {
    EXPECT_EQ(outcome(text, isa), "");
  }
  // The innermost object closed with a bracket.
  std::string wrong = text;
  // The deepest level, 999,999, is odd and therefore an object, so the bracket is the wrong
  // closer.
  wrong[innermost] = ']';
  const std::string expected = "expected `,` or `}` at line 1 column " + std::to_string(innermost + 1);
  EXPECT_EQ(outcome(wrong, Isa::Scalar), expected);
  for (const Isa isa : vector_isas()) EXPECT_EQ(outcome(wrong, isa), expected);
}

// Documents whose runs cross every vector width, for the vector engines to
// be compared with the scalar one, whole, truncated and mutated.
std::vector<std::string> corpus() {
  std::vector<std::string> docs;
  std::string s = "[";
  // Each pass adds a string with an escape in the middle, a run of spaces and a long number. The
  // differing moduli make the run lengths drift against each other. For len 3 the pass adds
  // "aaa\nbbb", three spaces and 9111.7777e-2222.
  for (int len = 0; len < 140; len += 3) {
    s += "\"" + std::string(static_cast<std::size_t>(len), 'a') + "\\n" +
         std::string(static_cast<std::size_t>(len % 37), 'b') + "\",";
    s += std::string(static_cast<std::size_t>(len % 70), ' ') + "9" + std::string(static_cast<std::size_t>(len), '1') +
         ".";
    // Continues the number after its decimal point. The added ones keep at least one digit in the
    // fraction and in the exponent, as JSON requires.
    s += std::string(static_cast<std::size_t>(len % 40 + 1), '7') + "e-" +
         std::string(static_cast<std::size_t>(len % 33 + 1), '2') + ",";
  }
  // Also supplies the element that must follow the last comma of the loop.
  s += "{\"k\xC3\xA9y\":\"\xE6\x97\xA5\xE6\x9C\xAC \\u00e9 \\\" \\\\ \\/\",\"n\":[true,false,null,-0,0.5]}\n\t ]";
  docs.push_back(s);
  std::string deep;
  // Only odd levels have a key, from 1 to 49 bytes long, so the structural characters fall at
  // shifting offsets.
  for (int i = 0; i < 200; ++i)
    deep += i % 2 != 0 ? "{\"" + std::string(static_cast<std::size_t>(i % 50), 'k') + "\":" : "[";
  deep += "\"" + std::string(100, 'z') + "\"";
  for (int i = 200; i-- > 0;) deep += i % 2 != 0 ? "}" : "]";
  docs.push_back(deep);
  // Numbers of every shape packed in arrays, so that windows end inside them.
  std::string numbers =
      "[[0,-0,1,-1,10,0.5,-0.25,1e5,1E+5,-2e-3,0.0e0,12345678901234567890123,3.14159265358979323846,9],";
  for (int i = 0; i < 120; ++i) {
    // For i = 15 this gives 785.465e-6: a fraction on multiples of 3 and an exponent on multiples
    // of 5.
    numbers += std::to_string(i * 7919 % 1000) + (i % 3 == 0 ? "." + std::to_string(i * 31 % 997) : "") +
               (i % 5 == 0 ? "e-" + std::to_string(i % 9) : "");
    numbers += i % 11 == 0 ? ",[" + std::to_string(-i) + "]," : ",";
  }
  // Fills the place after the loop's last comma and closes the outer array.
  numbers += "-7]";
  docs.push_back(numbers);
  return docs;
}

TEST(VectorEngines, AgreeWithTheScalarOneOnEveryTruncationAndMutation) {
  const auto isas = vector_isas();
  if (isas.empty()) GTEST_SKIP() << "no vector engine on this machine";
  std::mt19937_64 random(20261221);
  static constexpr char INTERESTING_BYTES[] = "\"\\\x1F\x00 \n\t\r0123456789.eE+-:,[]{}tfnu\x7F\x80\xC3\xFF";
  // The explicit length is needed because the bytes include a NUL: a view built from the pointer
  // alone would end after three characters. The subtraction drops the literal's own terminator.
  constexpr std::string_view INTERESTING(INTERESTING_BYTES, sizeof INTERESTING_BYTES - 1);
  for (const std::string& doc : corpus()) {
    // Each document must start out valid, otherwise most truncations and mutations would stop at
    // the same early error and test little.
    ASSERT_EQ(outcome(doc, Isa::Scalar), "");
    // Includes the empty prefix and the whole document.
    for (std::size_t n = 0; n <= doc.size(); ++n) {
      const std::string_view prefix(doc.data(), n);
      const std::string expected = outcome(prefix, Isa::Scalar);
      for (const Isa isa : isas) ASSERT_EQ(outcome(prefix, isa), expected) << "prefix of " << n << " bytes";
    }
    for (int round = 0; round < 4000; ++round) {
      std::string mutated = doc;
      // One to three bytes change. A change may hit the same place twice or write the byte already
      // there, which does no harm because only agreement is compared.
      const int changes = 1 + static_cast<int>(random() % 3);
      for (int c = 0; c < changes; ++c) {
        mutated[random() % mutated.size()] = INTERESTING[random() % INTERESTING.size()];
      }
      const std::string expected = outcome(mutated, Isa::Scalar);
      for (const Isa isa : isas) ASSERT_EQ(outcome(mutated, isa), expected) << mutated;
    }
  }
}

TEST(VectorEngines, AgreeOnRandomBytes) {
  const auto isas = vector_isas();
  if (isas.empty()) GTEST_SKIP() << "no vector engine on this machine";
  std::mt19937_64 random(7);
  constexpr std::string_view ALPHABET("[]{}\",:\\ 0123456789-.eEtrufalsn\x01\x80\xE2");
  for (int round = 0; round < 60000; ++round) {
    std::string text(random() % 200, ' ');
    for (char& c : text) c = ALPHABET[random() % ALPHABET.size()];
    // Most random texts fail early; an opening string makes the long runs
    // count, and arrays of number bytes test the number windows.
    if (round % 3 == 0) text = "[\"" + std::string(random() % 90, 'q') + text;
    if (round % 3 == 1) {
      // The repeated commas and digits raise their share of the draw, giving more and shorter
      // numbers per text.
      constexpr std::string_view NUMBER_BYTES = "0123456789.eE+-,,,1234";
      for (char& c : text) c = NUMBER_BYTES[random() % NUMBER_BYTES.size()];
      text = "[" + text + (random() % 2 == 0 ? "]" : ",[1]]");
    }
    const std::string expected = outcome(text, Isa::Scalar);
    for (const Isa isa : isas) ASSERT_EQ(outcome(text, isa), expected) << text;
    const Reader scalar(text, Isa::Scalar);
    for (const Isa isa : isas) {
      const Reader vector(text, isa);
      // The UTF-8 check covers the whole text whether or not it is valid JSON, so the engines are
      // compared even where validate stopped early.
      ASSERT_EQ(vector.check_utf8({0, text.size()}), scalar.check_utf8({0, text.size()})) << text;
    }
  }
}

TEST(VectorEngines, AgreeOnEveryEscapeAtEveryBlockOffset) {
  const auto isas = vector_isas();
  if (isas.empty()) GTEST_SKIP() << "no vector engine on this machine";
  std::vector<std::string> escapes;
  // Covers each possible byte after a backslash, control bytes and non-ASCII ones included.
  for (int c = 0; c < 256; ++c) escapes.push_back(std::string("\\") + static_cast<char>(c));
  for (const std::string_view u : {"\\u", "\\u0", "\\u00", "\\u00e", "\\u00e9", "\\uABCD", "\\uabcG", "\\u\"12", "\\\\",
                                   "\\\\\\", "\\\\\\\"", "\\\\\"", "\\\\\\\\\\u12345"}) {
    escapes.emplace_back(u);
  }
  for (std::size_t offset = 0; offset < 140; ++offset) {
    for (const std::string& escape : escapes) {
      // The distance to the closing quote changes the meaning of some escapes. Three backslashes
      // with nothing after them escape the closing quote, so the string runs off the end; with
      // three b's after them they end in a valid \b.
      for (const std::size_t after : {std::size_t{0}, std::size_t{3}, std::size_t{70}}) {
        const std::string text = "[\"" + std::string(offset, 'a') + escape + std::string(after, 'b') + "\",1]";
        const std::string expected = outcome(text, Isa::Scalar);
        for (const Isa isa : isas) ASSERT_EQ(outcome(text, isa), expected) << text;
      }
    }
  }
}

// A good \u escape that a block's end cuts sends the block to the exact path,
// which gives the string back to the blocks after it: whatever comes later in
// the string (another cut escape, a bad one, a control byte, the end of the
// text) must still be found where the scalar engine finds it.
TEST(VectorEngines, AgreeAfterAGoodEscapeThatABlockEndCuts) {
  const auto isas = vector_isas();
  if (isas.empty()) GTEST_SKIP() << "no vector engine on this machine";
  const std::string_view laters[] = {"", "\\u00e9", "\\q", "\\u12G4", "\\", "\x01", "\\\\\\\"", "\\u00"};
  // Two bytes precede the run, so the six-byte escape starts at byte 58 to 66. At 58 it ends on
  // byte 63, from 59 to 63 it straddles byte 64, and beyond that it lies wholly past it.
  for (std::size_t offset = 56; offset <= 64; ++offset) {
    // The gap decides whether the later part follows at once or some blocks further on.
    for (const std::size_t gap : {std::size_t{0}, std::size_t{1}, std::size_t{5}, std::size_t{60}, std::size_t{130}}) {
      for (const std::string_view later : laters) {
        const std::string head =
            "[\"" + std::string(offset, 'a') + "\\u00e9" + std::string(gap, 'b') + std::string(later);
        // The tails close the string, end the text at once, end it inside the string, or end it on
        // a lone backslash.
        for (const std::string_view tail : {"\",1]", "", "cc", "\\"}) {
          const std::string text = head + std::string(tail);
          const std::string expected = outcome(text, Isa::Scalar);
          for (const Isa isa : isas) ASSERT_EQ(outcome(text, isa), expected) << text;
        }
      }
    }
  }
}

TEST(CheckUtf8, RefusesWhatIsNotUtf8AtTheFirstBadSequence) {
  struct Case {
    std::string_view text;
    std::size_t column;  // 0: valid
  };
  const std::string pad(40, 'a');  // puts the bytes past the first vector
  // The expected column is that of the first byte of the bad sequence, not of the byte that
  // reveals it: in the E0 9F BF case the error is at 3, although 9F is at 4.
  const Case cases[] = {
      {"plain ascii", 0},
      {"\xC2\x80 \xDF\xBF \xE0\xA0\x80 \xED\x9F\xBF \xEE\x80\x80 \xF0\x90\x80\x80 \xF4\x8F\xBF\xBF", 0},
      {"a\x80", 2},
      {"a\xC0\x80", 2},          // overlong
      {"a\xC1\xBF", 2},          // overlong
      {"ab\xE0\x9F\xBF", 3},     // overlong
      {"\xED\xA0\x80", 1},       // surrogate
      {"\xF0\x8F\xBF\xBF", 1},   // overlong
      {"\xF4\x90\x80\x80", 1},   // above U+10FFFF
      {"\xF5\x80\x80\x80", 1},
      {"\xFF", 1},
      {"ok\xE2\x82", 3},         // cut short
      {"\xC3(", 1},
  };
  for (const Case& c : cases) {
    for (const std::string& text : {std::string(c.text), pad + std::string(c.text)}) {
      // Padding moves the error by 40, so column 2 becomes 42; the 0 that marks valid text must
      // stay 0.
      const std::size_t column = c.column == 0 ? 0 : c.column + (text.size() - c.text.size());
      for (const Isa isa : {Isa::Scalar, Isa::Sse2, Isa::Avx2, Isa::Avx512}) {
        const Reader reader(text, isa);
        const auto checked = reader.check_utf8({0, text.size()});
        if (column == 0) {
          EXPECT_TRUE(checked.has_value()) << text;
        } else {
          ASSERT_FALSE(checked.has_value()) << text;
          EXPECT_EQ(checked.error(), (Error{"invalid unicode code point", 1, column})) << text;
        }
      }
    }
  }
}

TEST(Reader, DescribesNumbersAsTheyConvert) {
  struct Case {
    std::string_view text;
    std::string reason;
  };
  // An integer that fits in 64 bits is described as an integer and anything beyond as floating
  // point, so -9223372036854775808 keeps its digits and the next lower number is rounded.
  // Underflow gives zero with its sign kept, while overflow is an error of its own. A zero
  // significand stays zero whatever the exponent.
  const Case cases[] = {
      {"0.1", "invalid type: floating point `0.1`, expected u32"},
      {"1e21", "invalid type: floating point `1000000000000000000000.0`, expected u32"},
      {"1.5e-7", "invalid type: floating point `0.00000015`, expected u32"},
      {"0.30000000000000004", "invalid type: floating point `0.30000000000000004`, expected u32"},
      {"123456789012345678901234567890",
       "invalid type: floating point `123456789012345680000000000000.0`, expected u32"},
      {"-9223372036854775808", "invalid value: integer `-9223372036854775808`, expected u32"},
      {"-9223372036854775809", "invalid type: floating point `-9223372036854776000.0`, expected u32"},
      {"1e-400", "invalid type: floating point `0.0`, expected u32"},
      {"-1e-400", "invalid type: floating point `-0.0`, expected u32"},
      {"0e99999999999", "invalid type: floating point `0.0`, expected u32"},
      {"1e309", "number out of range"},
      {"1e99999999999", "number out of range"},
      {"4294967296", "invalid value: integer `4294967296`, expected u32"},
  };
  for (const Case& c : cases) {
    Reader reader(c.text);
    const auto value = reader.read_u32();
    ASSERT_FALSE(value.has_value()) << c.text;
    EXPECT_EQ(value.error().reason, c.reason) << c.text;
  }
  // The largest values of both widths are still accepted, and spaces before the number are
  // skipped.
  Reader max("4294967295");
  EXPECT_EQ(max.read_u32(), 4294967295U);
  Reader max64(" 18446744073709551615 ");
  EXPECT_EQ(max64.read_u64(), 18446744073709551615ULL);
}

TEST(Reader, KeepsTheExactSpanOfASkippedValue) {
  Reader reader(std::string_view(R"({"a": [1, {"b": "}"}] , "c":2})"));
  ASSERT_EQ(reader.peek(), '{');
  // Steps past the opening brace that peek only looked at, so that next_key starts at the first
  // member.
  reader.advance();
  bool first = true;
  std::string key;
  ASSERT_EQ(reader.next_key(first, key), true);
  EXPECT_EQ(key, "a");
  ASSERT_TRUE(reader.object_colon().has_value());
  // The span is half-open: the array opens at offset 6 and its bracket closes at 20, so the space
  // at 21 is left out. The brace inside the string must not end the object early.
  EXPECT_EQ(reader.skip_value_span(), (Span{6, 21}));
}

}  // namespace
}  // namespace kesto_brindlewick_format::json
