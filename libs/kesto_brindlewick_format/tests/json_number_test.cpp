// The messages show floating-point numbers as the shortest digits that read
// back as the same double. The standard library's shortest formatting is the
// reference here; the library itself cannot use it, since the oldest macOS we
// support has no floating-point std::to_chars.

#include "../src/json_number.hpp"
#include "../src/shortest_digits.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace number = kesto_brindlewick_format::json::number;

// The digits and exponent std::to_chars gives in its shortest scientific form.
number::ShortestDigits reference(double value) {
  char buffer[64];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::scientific);
  const std::string_view text(buffer, static_cast<std::size_t>(written.ptr - buffer));
  const std::size_t e = text.find('e');
  number::ShortestDigits out;
  for (const char c : text.substr(0, e)) {
    if (c != '.') out.digits.push_back(c);
  }
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(), out.exponent);
  return out;
}

::testing::AssertionResult same_as_reference(double value) {
  const number::ShortestDigits got = number::shortest_digits(value);
  const number::ShortestDigits want = reference(value);
  if (got.digits == want.digits && got.exponent == want.exponent) return ::testing::AssertionSuccess();
  char bits[32];
  const auto end = std::to_chars(bits, bits + sizeof bits, std::bit_cast<std::uint64_t>(value), 16).ptr;
  return ::testing::AssertionFailure() << "bits 0x" << std::string_view(bits, end) << ": got " << got.digits << "e"
                                       << got.exponent << ", want " << want.digits << "e" << want.exponent;
}

double from_bits(std::uint64_t bits) { return std::bit_cast<double>(bits); }

TEST(ShortestDigits, MatchesTheStandardLibraryAtTheEdgesOfTheFormat) {
  std::vector<double> values = {
      0.1,
      0.2,
      0.3,
      0.30000000000000004,
      1.0,
      1.5,
      2.0,
      5e-324,
      1e-323,
      2.2250738585072014e-308,
      2.2250738585072009e-308,
      std::numeric_limits<double>::max(),
      std::numeric_limits<double>::min(),
      std::numeric_limits<double>::denorm_min(),
      std::numeric_limits<double>::epsilon(),
      1e21,
      1e22,
      1e23,
      9.999999999999999e22,
      1.8446744073709552e19,
      9007199254740993.0,
      123456789012345678901234567890.0,
      1.5e-7,
      4.35,
      0.000001,
      1e300,
      1e-300,
      5e-310,
      2.5,
      0.5,
      1.7976931348623157e308,
      4.9406564584124654e-324,
  };
  // Every power of two (whose neighbour below is nearer) and of ten, and their neighbours.
  for (int e = -1074; e <= 1023; ++e) values.push_back(std::ldexp(1.0, e));
  for (int e = -323; e <= 308; ++e) values.push_back(std::pow(10.0, e));
  // Small integers, and halves: the cases where digits stop early or tie.
  for (int i = 1; i <= 5000; ++i) {
    values.push_back(i);
    values.push_back(i + 0.5);
    values.push_back(i / 8.0);
  }
  const std::size_t count = values.size();
  for (std::size_t i = 0; i < count; ++i) {
    values.push_back(std::nextafter(values[i], 0.0));
    values.push_back(std::nextafter(values[i], std::numeric_limits<double>::infinity()));
  }
  for (const double v : values) {
    if (v == 0 || !std::isfinite(v)) continue;
    ASSERT_TRUE(same_as_reference(v));
  }
}

TEST(ShortestDigits, MatchesTheStandardLibraryOverRandomDoubles) {
  std::mt19937_64 random(20261221);
  // Bit patterns uniformly cover every exponent; decimals of few digits are
  // the numbers a document actually holds.
  for (int i = 0; i < 60000; ++i) {
    const double v = from_bits(random() & 0x7FEF'FFFF'FFFF'FFFFULL);
    ASSERT_TRUE(same_as_reference(v));
  }
  std::uniform_int_distribution<std::int64_t> significand(1, 99999999);
  std::uniform_int_distribution<int> exponent(-330, 300);
  for (int i = 0; i < 40000; ++i) {
    const std::string text = std::to_string(significand(random)) + "e" + std::to_string(exponent(random));
    double v = 0;
    std::from_chars(text.data(), text.data() + text.size(), v);
    if (v == 0 || !std::isfinite(v)) continue;
    ASSERT_TRUE(same_as_reference(v));
  }
  // Subnormals, where the significand has fewer than 53 bits.
  for (int i = 0; i < 15000; ++i) {
    ASSERT_TRUE(same_as_reference(from_bits(random() & 0x000F'FFFF'FFFF'FFFFULL | 1)));
  }
}

TEST(DisplayNumber, WritesDigitsWithoutAnExponent) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {-1.5, "-1.5"},
      {1000.0, "1000.0"},
      {0.1, "0.1"},
      {1.5e-7, "0.00000015"},
      {0.30000000000000004, "0.30000000000000004"},
      {1e21, "1000000000000000000000.0"},
      {18446744073709551616.0, "18446744073709552000.0"},
      {123.456, "123.456"},
      {0x1p-25, "0.000000029802322387695312"},  // halfway between two 17-digit strings: the even one
      {5e-324, "0.000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
               "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
               "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
               "000000000000000000000000005"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(number::display(c.value), c.text) << c.text;
  }
  const std::string largest = number::display(std::numeric_limits<double>::max());
  EXPECT_EQ(largest, "17976931348623157" + std::string(292, '0') + ".0");
}

}  // namespace
