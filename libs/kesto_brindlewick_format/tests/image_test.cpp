/*
 * Decodes image records from JSON text and compares either the whole Image or the exact error
 * message. A record may be an object with named fields or an array with the fields in the order
 * mime, data, blob, proxy. The first test covers what is accepted and which defaults fill the
 * gaps; the second covers refusals, where the line and column are part of the expected text.
 */
#include "kesto_brindlewick_format/image.hpp"

#include <gtest/gtest.h>

namespace kesto_brindlewick_format {
namespace {

using Pair = std::array<std::uint64_t, 2>;

TEST(DecodeImage, ReadsBothForms) {
  struct Case {
    std::string_view json;
    Image image;
  };
  // Only mime is required: absent data gives an empty string, absent or null blob gives nullopt,
  // and absent proxy gives false. Unknown fields are skipped whole, so the mime nested inside
  // extra does not count as a duplicate. Escapes are decoded to UTF-8, and the surrogate pair d83d
  // de00 becomes the single four-byte sequence F0 9F 98 80.
  const Case cases[] = {
      {R"({"mime":"image/png","data":"iVBO"})", {"image/png", "iVBO", std::nullopt, false}},
      {R"({"data":"iVBO","blob":[0,18446744073709551615],"mime":"image/png","proxy":true})",
       {"image/png", "iVBO", Pair{0, 18446744073709551615ULL}, true}},
      {R"({"mime":"a","blob":null,"extra":{"mime":[1,{"x":null}]},"proxy":false})", {"a", "", std::nullopt, false}},
      {" \n{ \"mime\" : \"a\\u00e9\\ud83d\\ude00\\/\" } \r\n", {"a\xC3\xA9\xF0\x9F\x98\x80/", "", std::nullopt, false}},
      {R"(["image/png"])", {"image/png", "", std::nullopt, false}},
      {R"(["image/png","QUJD"])", {"image/png", "QUJD", std::nullopt, false}},
      {R"(["image/png","",[5,6]])", {"image/png", "", Pair{5, 6}, false}},
      {R"(["image/png","",null,true])", {"image/png", "", std::nullopt, true}},
  };
  for (const Case& c : cases) {
    const auto image = decode_image(c.json);
    // Stops here on a refusal, since the next line reads the decoded value.
    ASSERT_TRUE(image.has_value()) << c.json << ": " << image.error().message();
    EXPECT_EQ(*image, c.image) << c.json;
  }
}

TEST(DecodeImage, RefusesMalformedRecordsWithTheirReasons) {
  struct Case {
    std::string_view json;
    std::string message;
  };
  // The column is usually that of the last byte read. In the duplicate mime case the second key
  // spans columns 13 to 18, so the error is at 18. The map given for blob is refused before its
  // brace is consumed, hence column 19, the colon. 18446744073709551616 is one above the largest
  // u64, so it is described as a floating point number. Null is accepted for blob but not for
  // data.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"null", "invalid type: null, expected struct Image at line 1 column 4"},
      {R"("image/png")", "invalid type: string \"image/png\", expected struct Image at line 1 column 11"},
      {"[]", "invalid length 0, expected struct Image with 4 elements at line 1 column 2"},
      {R"(["a","",null,false,1])", "trailing characters at line 1 column 20"},
      {R"(["a",5])", "invalid type: integer `5`, expected a string at line 1 column 6"},
      {"{}", "missing field `mime` at line 1 column 2"},
      {R"({"data":"x"})", "missing field `mime` at line 1 column 12"},
      {R"({"mime":"a","mime":"b"})", "duplicate field `mime` at line 1 column 18"},
      {R"({"mime":"a","blob":null,"blob":null})", "duplicate field `blob` at line 1 column 30"},
      {R"({"mime":"a","data":null})", "invalid type: null, expected a string at line 1 column 23"},
      {R"({"mime":"a","blob":[1]})", "invalid length 1, expected an array of length 2 at line 1 column 22"},
      {R"({"mime":"a","blob":[]})", "invalid length 0, expected an array of length 2 at line 1 column 21"},
      {R"({"mime":"a","blob":[1,2,3]})", "trailing characters at line 1 column 25"},
      {R"({"mime":"a","blob":[1,2,]})", "trailing comma at line 1 column 25"},
      {R"({"mime":"a","blob":[-1,2]})", "invalid value: integer `-1`, expected u64 at line 1 column 22"},
      {R"({"mime":"a","blob":[1.5,2]})", "invalid type: floating point `1.5`, expected u64 at line 1 column 23"},
      {R"({"mime":"a","blob":[18446744073709551616,2]})",
       "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 40"},
      {R"({"mime":"a","blob":{}})", "invalid type: map, expected an array of length 2 at line 1 column 19"},
      {R"({"mime":"a","blob":nul})", "expected ident at line 1 column 23"},
      {R"({"mime":"a","proxy":"yes"})", "invalid type: string \"yes\", expected a boolean at line 1 column 25"},
      {R"({"mime":"a","proxy":1})", "invalid type: integer `1`, expected a boolean at line 1 column 21"},
      {R"({"mime":"a"} x)", "trailing characters at line 1 column 14"},
      {R"({"mime":"a","other":[}})", "expected value at line 1 column 22"},
      {"{\"mime\":\"\xC0\x80\"}", "invalid unicode code point at line 1 column 10"},
  };
  for (const Case& c : cases) {
    const auto image = decode_image(c.json);
    ASSERT_FALSE(image.has_value()) << c.json;
    EXPECT_EQ(image.error().message(), c.message) << c.json;
  }
}

}  // namespace
}  // namespace kesto_brindlewick_format
