/*
 * Feeds JSON texts to checked_preview_member and pins down three outcomes: an error with an exact
 * message, success without a preview, and success with a decoded Image. Failing texts are table
 * rows run by one parameterized test, while the two successful outcomes loop over lists written
 * inside their tests. Every text goes through check, and many are built with envelope, so a case
 * states only the part that matters to it. Together the cases fix the order of the checks: JSON
 * syntax and member types come first, then the format identifier, then the version. No state is
 * shared between tests, so they can run in any order.
 */
#include "brindlewick_format/preview_member.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace brindlewick_format {
namespace {

using Kind = FormatError::Kind;

// The two wrappers keep failure and absence apart: an error means the envelope was rejected, while
// a value holding an empty optional means it was accepted but offers no preview.
std::expected<std::optional<Image>, FormatError> check(std::string_view json) {
  // The span takes its length from the view, so no terminating NUL is needed and an empty text
  // becomes a span of zero bytes. It only borrows the characters, which must stay alive during the
  // call.
  return checked_preview_member(std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
}

// A valid object envelope with `rest` appended as further members.
std::string envelope(std::string_view rest = "") {
  // The literal stops after the body's `{}` and leaves the outer object open, so `rest` lands
  // inside it and must start with its own comma. With no `rest` the result is 50 bytes long, which
  // is why envelope() + " x" is expected to fail at column 52.
  return std::string(R"({"format":"brindlewick","version":5,"document":{})") + std::string(rest) + "}";
}

// One row of the failure tables: the input and the error text it must produce.
struct Failing {
  // Owns its text because some rows are built from temporaries such as envelope() + " x", which
  // are gone before the test body runs.
  std::string json;
  std::string message;  // the whole FormatError message
  // GoogleTest finds this by argument-dependent lookup and prints the parameter as its JSON text
  // instead of using its fallback for unknown types.
  friend void PrintTo(const Failing& f, std::ostream* out) { *out << f.json; }
};

// An empty fixture that only carries the parameter. The three instantiations below reuse it with
// different prefixes, and their tests are numbered by position, so inserting a row shifts the
// names of the rows after it.
class EnvelopeFailure : public testing::TestWithParam<Failing> {};

TEST_P(EnvelopeFailure, GivesTheExactMessage) {
  const auto result = check(GetParam().json);
  // Has to stop the test here, because error() may only be called on an expected that holds no
  // value.
  ASSERT_FALSE(result.has_value()) << GetParam().json;
  // Compares the whole text, line and column included, so a parser change that merely reports an
  // error one byte earlier or later fails here.
  EXPECT_EQ(result.error().message(), GetParam().message) << GetParam().json;
}

// Prefix of the messages for input that is not accepted as a native file; the version-too-new
// messages do not carry it. Rows wrap it in std::string because a string_view cannot be joined to
// a literal with +.
constexpr std::string_view NN = "not a BrindleWick file: ";

INSTANTIATE_TEST_SUITE_P(
    Syntax, EnvelopeFailure,
    testing::Values(
        Failing{"", std::string(NN) + "EOF while parsing a value at line 1 column 0"},
        Failing{"  \n ", std::string(NN) + "EOF while parsing a value at line 2 column 1"},
        Failing{"{", std::string(NN) + "EOF while parsing an object at line 1 column 1"},
        Failing{"[", std::string(NN) + "EOF while parsing a list at line 1 column 1"},
        Failing{R"({"format")", std::string(NN) + "EOF while parsing an object at line 1 column 9"},
        Failing{R"({"format":"brindle)", std::string(NN) + "EOF while parsing a string at line 1 column 18"},
        Failing{R"({"format":"brindlewick",)", std::string(NN) + "EOF while parsing a value at line 1 column 24"},
        Failing{R"({"format" "brindlewick"})", std::string(NN) + "expected `:` at line 1 column 11"},
        Failing{R"({"format":"brindlewick" "version":5})", std::string(NN) + "expected `,` or `}` at line 1 column 25"},
        Failing{R"({format:1})", std::string(NN) + "key must be a string at line 1 column 2"},
        Failing{R"({"format":"brindlewick",})", std::string(NN) + "trailing comma at line 1 column 25"},
        Failing{R"(["brindlewick",5,{},])", std::string(NN) + "trailing comma at line 1 column 21"},
        Failing{R"(["brindlewick" 5])", std::string(NN) + "expected `,` or `]` at line 1 column 16"},
        Failing{"@", std::string(NN) + "expected value at line 1 column 1"},
        Failing{envelope() + " x", std::string(NN) + "trailing characters at line 1 column 52"},
        Failing{envelope() + "\n\n  }", std::string(NN) + "trailing characters at line 3 column 3"},
        // Syntax errors inside skipped values, nested and on later lines.
        Failing{"{\"format\":\"brindlewick\",\n\"version\":5,\n\"document\":{\"a\":[1,2,tru]}}",
                std::string(NN) + "expected ident at line 3 column 25"},
        Failing{R"({"document":[1,2,]})", std::string(NN) + "trailing comma at line 1 column 18"},
        Failing{R"({"document":{"a":1,}})", std::string(NN) + "trailing comma at line 1 column 20"},
        Failing{R"({"document":{"a" 1}})", std::string(NN) + "expected `:` at line 1 column 18"},
        Failing{R"({"document":{"a":1 "b":2}})", std::string(NN) + "expected `,` or `}` at line 1 column 20"},
        Failing{R"({"document":[1 2]})", std::string(NN) + "expected `,` or `]` at line 1 column 16"},
        Failing{R"({"document":{1:2}})", std::string(NN) + "key must be a string at line 1 column 14"},
        Failing{R"({"document":[1,)", std::string(NN) + "EOF while parsing a value at line 1 column 15"},
        Failing{R"({"document":{"a":1,)", std::string(NN) + "EOF while parsing an object at line 1 column 19"},
        Failing{R"({"document":[[)", std::string(NN) + "EOF while parsing a list at line 1 column 14"},
        Failing{R"({"document":nul)", std::string(NN) + "EOF while parsing a value at line 1 column 15"},
        Failing{R"({"document":nulL})", std::string(NN) + "expected ident at line 1 column 16"},
        Failing{R"({"document":01})", std::string(NN) + "invalid number at line 1 column 14"},
        Failing{R"({"document":-})", std::string(NN) + "invalid number at line 1 column 14"},
        Failing{R"({"document":1.})", std::string(NN) + "invalid number at line 1 column 15"},
        Failing{R"({"document":1.5e})", std::string(NN) + "invalid number at line 1 column 17"},
        Failing{R"({"document":1.5e+)", std::string(NN) + "invalid number at line 1 column 17"},
        Failing{R"({"document":+1})", std::string(NN) + "expected value at line 1 column 13"},
        Failing{R"({"document":"a\x"})", std::string(NN) + "invalid escape at line 1 column 16"},
        Failing{R"({"document":"\u12G4"})", std::string(NN) + "invalid escape at line 1 column 18"},
        Failing{R"({"document":"\u12)", std::string(NN) + "EOF while parsing a string at line 1 column 17"},
        Failing{
            "{\"document\":\"a\tb\"}",
            std::string(NN) + "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 15"},
        // Decoded strings: keys and the identifier.
        Failing{R"({"\ud800":1})", std::string(NN) + "unexpected end of hex escape at line 1 column 9"},
        Failing{R"({"\ud800\n":1})", std::string(NN) + "unexpected end of hex escape at line 1 column 10"},
        Failing{R"({"\ud800\u0041":1})", std::string(NN) + "lone leading surrogate in hex escape at line 1 column 14"},
        Failing{R"({"\udc00":1})", std::string(NN) + "lone leading surrogate in hex escape at line 1 column 8"},
        Failing{"{\"format\":\"brindle\xFFwick\"}", std::string(NN) + "invalid unicode code point at line 1 column 19"},
        Failing{"{\"k\xC3(\":1}", std::string(NN) + "invalid unicode code point at line 1 column 4"},
        // Invalid UTF-8 in the preview member, even a replaced one.
        Failing{envelope(",\"preview\":{\"mime\":\"image/png\",\"x\":\"\xED\xA0\x80\"},\"preview\":null"),
                std::string(NN) + "invalid unicode code point at line 1 column 86"}));

// A type error on a scalar is placed at its last byte, but on an array or object just before its
// opening bracket: `{"version":5.0}` gives 14, `{"version":{}}` gives 11. Size decides the wording
// for numbers: 4294967296 is 2^32, still an integer but too big for u32, so it is an invalid
// value; 18446744073709551616 is 2^64, is read as floating point, and so is an invalid type. A
// repeated key is reported before its colon is required. The array form needs at least three
// elements and takes at most five, so a sixth counts as trailing characters.
INSTANTIATE_TEST_SUITE_P(
    Members, EnvelopeFailure,
    testing::Values(
        Failing{R"({"format":"brindlewick","version":5})",
                std::string(NN) + "missing field `document` at line 1 column 36"},
        // With several absent, the first of format, version, document is named.
        Failing{"{}", std::string(NN) + "missing field `format` at line 1 column 2"},
        Failing{R"({"document":0,"version":5})", std::string(NN) + "missing field `format` at line 1 column 26"},
        Failing{R"({"format":"brindlewick"})", std::string(NN) + "missing field `version` at line 1 column 24"},
        // Keys compare case-sensitively.
        Failing{R"({"Format":"brindlewick","version":5,"document":{}})",
                std::string(NN) + "missing field `format` at line 1 column 50"},
        Failing{R"({"version":5,"document":{}})", std::string(NN) + "missing field `format` at line 1 column 27"},
        Failing{R"({"format":"brindlewick","document":{} , "preview":null })",
                std::string(NN) + "missing field `version` at line 1 column 56"},
        Failing{R"({"format":"brindlewick","version":5,"preview":{"mime":"image/png"}})",
                std::string(NN) + "missing field `document` at line 1 column 67"},
        Failing{R"({"format":"brindlewick","format":"x"})",
                std::string(NN) + "duplicate field `format` at line 1 column 32"},
        Failing{R"({"format":"brindlewick","format" :"x"})",
                std::string(NN) + "duplicate field `format` at line 1 column 33"},
        Failing{R"({"version":1,"version":2})", std::string(NN) + "duplicate field `version` at line 1 column 22"},
        Failing{R"({"document":1,"document"})", std::string(NN) + "duplicate field `document` at line 1 column 25"},
        Failing{R"({"format":5})",
                std::string(NN) + "invalid type: integer `5`, expected a string at line 1 column 11"},
        Failing{R"({"format":["brindlewick"]})",
                std::string(NN) + "invalid type: sequence, expected a string at line 1 column 10"},
        Failing{R"({"format":null})", std::string(NN) + "invalid type: null, expected a string at line 1 column 14"},
        Failing{R"({"version":5.0})",
                std::string(NN) + "invalid type: floating point `5.0`, expected u32 at line 1 column 14"},
        Failing{R"({"version":1e3})",
                std::string(NN) + "invalid type: floating point `1000.0`, expected u32 at line 1 column 14"},
        Failing{R"({"version":-0})",
                std::string(NN) + "invalid type: floating point `-0.0`, expected u32 at line 1 column 13"},
        Failing{R"({"version":18446744073709551616})",
                std::string(NN) +
                    "invalid type: floating point `18446744073709552000.0`, expected u32 at line 1 column 31"},
        Failing{R"({"version":"5"})", std::string(NN) + "invalid type: string \"5\", expected u32 at line 1 column 14"},
        Failing{R"({"version":"a\"b\\\n\u0001"})",
                std::string(NN) + "invalid type: string \"a\\\"b\\\\\\n\\u{1}\", expected u32 at line 1 column 27"},
        Failing{R"({"version":true})",
                std::string(NN) + "invalid type: boolean `true`, expected u32 at line 1 column 15"},
        Failing{R"({"version":{}})", std::string(NN) + "invalid type: map, expected u32 at line 1 column 11"},
        Failing{R"({"version":-1})", std::string(NN) + "invalid value: integer `-1`, expected u32 at line 1 column 13"},
        Failing{R"({"version":4294967296})",
                std::string(NN) + "invalid value: integer `4294967296`, expected u32 at line 1 column 21"},
        Failing{R"({"version":1e400})", std::string(NN) + "number out of range at line 1 column 16"},
        Failing{R"({"version":01})", std::string(NN) + "invalid number at line 1 column 13"},
        Failing{R"("brindlewick")",
                std::string(NN) +
                    "invalid type: string \"brindlewick\", expected a native document envelope at line 1 column 13"},
        Failing{"12",
                std::string(NN) + "invalid type: integer `12`, expected a native document envelope at line 1 column 2"},
        Failing{"-1.5",
                std::string(NN) +
                    "invalid type: floating point `-1.5`, expected a native document envelope at line 1 column 4"},
        Failing{"false", std::string(NN) +
                             "invalid type: boolean `false`, expected a native document envelope at line 1 column 5"},
        Failing{" null ",
                std::string(NN) + "invalid type: null, expected a native document envelope at line 1 column 5"},
        Failing{"[]",
                std::string(NN) + "invalid length 0, expected struct ArrayHead with 5 elements at line 1 column 2"},
        Failing{R"(["brindlewick"])",
                std::string(NN) + "invalid length 1, expected struct ArrayHead with 5 elements at line 1 column 15"},
        Failing{R"(["brindlewick",5])",
                std::string(NN) + "invalid length 2, expected struct ArrayHead with 5 elements at line 1 column 17"},
        Failing{R"(["brindlewick",5,{},1,2,3])", std::string(NN) + "trailing characters at line 1 column 25"},
        Failing{R"([5,5,{}])", std::string(NN) + "invalid type: integer `5`, expected a string at line 1 column 2"},
        Failing{R"(["brindlewick","5",{}])",
                std::string(NN) + "invalid type: string \"5\", expected u32 at line 1 column 18"}));

// These texts parse, except the last, and fail on what they say. The identifier is compared
// exactly, including case and spaces, and before the version: `other` with version 99 is reported
// for its format. `mossgrove` is accepted as an identifier too, since with version 6 it gets as
// far as the version check. The last row shows that a syntax error in the body, the `}` at column
// 43, wins over a wrong identifier seen earlier.
INSTANTIATE_TEST_SUITE_P(
    Identity, EnvelopeFailure,
    testing::Values(
        Failing{R"({"format":"BrindleWick","version":5,"document":{}})", std::string(NN) + "format is `BrindleWick`"},
        Failing{R"({"format":" brindlewick","version":5,"document":{}})", std::string(NN) + "format is ` brindlewick`"},
        Failing{R"({"format":"","version":5,"document":{}})", std::string(NN) + "format is ``"},
        Failing{R"({"format":"other","version":99,"document":{}})", std::string(NN) + "format is `other`"},
        Failing{R"(["mossgrove",6,{}])", "file version 6 is newer than this BrindleWick supports (5)"},
        Failing{R"({"format":"brindlewick","version":4294967295,"document":null})",
                "file version 4294967295 is newer than this BrindleWick supports (5)"},
        // A broken text is reported before a wrong identifier.
        Failing{R"({"format":"other","version":5,"document":[})",
                std::string(NN) + "expected value at line 1 column 43"}));

// Checks the error's kind, which the message table does not cover. An unreadable text and a wrong
// identifier share NotNative, so callers cannot tell them apart by kind.
TEST(EnvelopeFailure, KindsFollowTheConversion) {
  EXPECT_EQ(check("").error().kind(), Kind::NotNative);
  EXPECT_EQ(check(R"({"format":"x","version":0,"document":0})").error().kind(), Kind::NotNative);
  const auto too_new = check(R"({"format":"brindlewick","version":6,"document":0})");
  ASSERT_FALSE(too_new.has_value());
  EXPECT_EQ(too_new.error().kind(), Kind::TooNew);
  // The error carries the version found in the file, 6, and not the highest supported one, 5.
  EXPECT_EQ(too_new.error().version(), 6U);
}

// Envelopes that are readable but yield no preview.
TEST(NoPreview, ForEveryEnvelopeWithoutAUsablePreviewMember) {
  // Elements must share one type for the list to be deduced, hence the std::string around each
  // literal. A well-formed preview of the wrong shape is dropped without failing the file: mime is
  // required and may not repeat, proxy must be a boolean, and blob needs exactly two non-negative
  // integers. The last member wins even when unusable, so a good preview followed by `"preview":7`
  // gives none. Array envelopes give none either, whatever their extra elements hold. Versions 0
  // and 3 show that older files are accepted.
  for (const std::string& json : {
           envelope(),
           envelope(R"(,"preview":null)"),
           std::string(R"({"document":null,"version":0,"format":"mossgrove"})"),
           std::string(" \t\r\n{ \"format\" : \"brindlewick\" ,\n \"version\" : 3 , \"document\" : [ ] , \"x\" : "
                       "{\"y\":[1,\"z\",true,false,null]} }\n "),
           std::string(R"({"format":"br\u0069ndlewick","version":5,"document":{}})"),
           std::string(R"(["brindlewick",5,{}])"),
           std::string(R"(["mossgrove",3,{},null])"),
           std::string(R"(["brindlewick",5,{},1,2])"),
           std::string(R"(["brindlewick",5,{"preview":{"mime":"image/png"}},{"mime":"image/png"}])"),
           envelope(R"(,"preview":[])"),
           envelope(R"(,"preview":"image/png")"),
           envelope(R"(,"preview":{"data":"AAAA"})"),
           envelope(R"(,"preview":{"mime":"image/png","blob":[1]})"),
           envelope(R"(,"preview":{"mime":"image/png","blob":[1,2,3]})"),
           envelope(R"(,"preview":{"mime":"image/png","blob":[-1,2]})"),
           envelope(R"(,"preview":{"mime":"image/png","proxy":"yes"})"),
           envelope(R"(,"preview":{"mime":"image/png","mime":"image/png"})"),
           envelope(R"(,"preview":{"mime":"image/png"},"preview":7)"),
           // Invalid UTF-8 inside the body's strings is accepted there.
           std::string("{\"format\":\"brindlewick\",\"version\":5,\"document\":{\"t\":\"\xFF\xC0\"}}"),
       }) {
    const auto result = check(json);
    // The streamed text is evaluated only when the assertion fails, so error() is not called on a
    // result that holds a value. A failure leaves the whole test, and later cases in the list do
    // not run.
    ASSERT_TRUE(result.has_value()) << json << ": " << result.error().message();
    // The arrow reaches through the expected to the optional, so this asks whether there is a
    // preview and not whether the call succeeded.
    EXPECT_FALSE(result->has_value()) << json;
  }
}

TEST(Preview, IsDecodedFromTheLastPreviewMember) {
  struct Case {
    std::string json;
    Image image;
  };
  for (const Case& c : {
           Case{envelope(R"(,"preview":{"mime":"image/png","data":"iVBO"})"),
                Image{"image/png", "iVBO", std::nullopt, false}},
           Case{envelope(R"(,"preview":{"mime":"image/png","data":"iVBO","blob":[12,34]})"),
                Image{"image/png", "iVBO", std::array<std::uint64_t, 2>{12, 34}, false}},
           Case{envelope(R"(,"preview":["image/png"])"), Image{"image/png", "", std::nullopt, false}},
           Case{envelope(R"(,"preview":7,"preview":{"mime":"a","proxy":true,"blob":null,"other":[{}]})"),
                Image{"a", "", std::nullopt, true}},
           Case{std::string(R"({"preview":{"mime":"\u00e9\/"},"format":"brindlewick","version":0,"document":0})"),
                Image{"\xC3\xA9/", "", std::nullopt, false}},
       }) {
    const auto result = check(c.json);
    ASSERT_TRUE(result.has_value()) << c.json << ": " << result.error().message();
    ASSERT_TRUE(result->has_value()) << c.json;
    // The first star unwraps the expected and the second the optional; both were asserted to hold
    // a value just above.
    EXPECT_EQ(**result, c.image) << c.json;
  }
}

// Guards against skipping the body by recursion, where a stack frame for each level would overflow
// the stack at this depth.
TEST(Body, NestedAMillionLevelsDeepIsSkipped) {
  // The remainder by 3 matters as well as the size. The last index, 999999, is divisible by 3, so
  // the innermost level is an object and the cut text below ends after `"a":`, where a value is
  // due. With 999999 levels it would end in `[`, and the expected message would have to speak of a
  // list.
  constexpr std::size_t DEPTH = 1'000'000;
  std::string json = R"({"format":"brindlewick","version":5,"document":)";
  // Mixes both container kinds in the repeating pattern object, array, array, so the parser must
  // remember which kind each open level is and cannot just count depth.
  for (std::size_t i = 0; i < DEPTH; ++i) json += i % 3 == 0 ? "{\"a\":" : "[";
  json += "null";
  // Walks the same indices backwards so that each closer matches its opener. The decrement inside
  // the condition lets the unsigned index reach 0 without wrapping.
  for (std::size_t i = DEPTH; i-- > 0;) json += i % 3 == 0 ? "}" : "]";
  // Placing the preview after the body proves that the parser came back to the outer object at the
  // right level.
  json += R"(,"preview":["image/png"]})";
  const auto result = check(json);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_TRUE(result->has_value());

  // Cut off inside the innermost bracket: reported at the end of the text.
  const std::string cut = json.substr(0, json.find("null"));
  const auto broken = check(cut);
  ASSERT_FALSE(broken.has_value());
  // The text is a single line, so the column equals its byte count: 47 bytes of envelope, 333,334
  // object openers of 5 bytes and 666,666 brackets, 2,333,383 in total.
  EXPECT_EQ(broken.error().message(),
            "not a BrindleWick file: EOF while parsing a value at line 1 column " + std::to_string(cut.size()));
}

}  // namespace
}  // namespace brindlewick_format
