#include <kesto_brindlewick_format/base64.hpp>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

// In the namespace of Isa, where GoogleTest looks for PrintTo.
namespace kesto_brindlewick_format {

const char* name_of(Isa isa) {
  switch (isa) {
    case Isa::Scalar: return "Scalar";
    case Isa::Sse2: return "Sse2";
    case Isa::Avx2: return "Avx2";
    case Isa::Avx512: return "Avx512";
  }
  return "Unknown";
}

void PrintTo(Isa isa, std::ostream* out) { *out << name_of(isa); }

}  // namespace kesto_brindlewick_format

namespace {

namespace base64 = kesto_brindlewick_format::base64;
using base64::detail::Isa;
using Bytes = std::vector<std::uint8_t>;

constexpr std::string_view ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view WHITESPACE = "\t\n\f\r ";

Bytes bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

std::span<const std::uint8_t> span_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The decoder as plainly as it can be written: count the non-whitespace
// bytes, then walk the text one byte at a time.
std::optional<Bytes> reference_decode(std::string_view text) {
  const auto is_space = [](char c) { return WHITESPACE.find(c) != std::string_view::npos; };
  std::size_t count = 0;
  for (const char c : text) {
    count += is_space(c) ? 0U : 1U;
  }
  if (count % 4 != 0) {
    return std::nullopt;
  }
  Bytes out;
  std::uint32_t bits = 0;
  int position = 0;
  int pads = 0;
  bool after_padding = false;
  for (const char c : text) {
    if (is_space(c)) {
      continue;
    }
    if (after_padding) {
      return std::nullopt;
    }
    bits <<= 6;
    if (c == '=') {
      ++pads;
    } else {
      const std::size_t value = ALPHABET.find(c);
      if (value == std::string_view::npos || pads > 0) {
        return std::nullopt;
      }
      bits |= static_cast<std::uint32_t>(value);
    }
    if (++position < 4) {
      continue;
    }
    if (pads > 2) {
      return std::nullopt;
    }
    out.push_back(static_cast<std::uint8_t>(bits >> 16));
    if (pads <= 1) {
      out.push_back(static_cast<std::uint8_t>(bits >> 8));
    }
    if (pads == 0) {
      out.push_back(static_cast<std::uint8_t>(bits));
    }
    after_padding = pads > 0;
    bits = 0;
    position = 0;
    pads = 0;
  }
  return out;
}

std::string encode(const Bytes& data) {
  std::string text;
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    const std::uint32_t bits = std::uint32_t{data[i]} << 16 | std::uint32_t{data[i + 1]} << 8 | data[i + 2];
    for (const int shift : {18, 12, 6, 0}) {
      text += ALPHABET[bits >> shift & 63];
    }
  }
  if (data.size() - i == 1) {
    const std::uint32_t bits = std::uint32_t{data[i]} << 16;
    text += ALPHABET[bits >> 18 & 63];
    text += ALPHABET[bits >> 12 & 63];
    text += "==";
  } else if (data.size() - i == 2) {
    const std::uint32_t bits = std::uint32_t{data[i]} << 16 | std::uint32_t{data[i + 1]} << 8;
    text += ALPHABET[bits >> 18 & 63];
    text += ALPHABET[bits >> 12 & 63];
    text += ALPHABET[bits >> 6 & 63];
    text += '=';
  }
  return text;
}

std::string with_line_breaks(std::string_view text, std::size_t width, std::string_view newline) {
  std::string broken;
  for (std::size_t i = 0; i < text.size(); i += width) {
    broken += text.substr(i, width);
    broken += newline;
  }
  return broken;
}

std::optional<Bytes> decoded(Isa path, std::string_view text) {
  auto result = base64::detail::decode_on(path, span_of(text));
  if (!result) {
    return std::nullopt;
  }
  return *std::move(result);
}

std::string printable(std::string_view text) {
  std::string shown;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      shown += c;
    } else {
      constexpr char hex[] = "0123456789abcdef";
      shown += "\\x";
      shown += hex[byte >> 4];
      shown += hex[byte & 15];
    }
  }
  return shown;
}

class Base64Path : public ::testing::TestWithParam<Isa> {
protected:
  void SetUp() override {
    if (!base64::detail::isa_available(GetParam())) {
      GTEST_SKIP() << "this processor lacks the instructions of this path";
    }
  }

  // Decodes on the path under test and on the reference, expecting the same outcome.
  void expect_as_reference(std::string_view text) const {
    const std::optional<Bytes> expected = reference_decode(text);
    const std::optional<Bytes> actual = decoded(GetParam(), text);
    ASSERT_EQ(actual.has_value(), expected.has_value()) << "size " << text.size() << ": " << printable(text);
    if (expected) {
      ASSERT_EQ(*actual, *expected) << "size " << text.size() << ": " << printable(text);
    }
  }
};

struct Case {
  std::string_view text;
  std::optional<std::string_view> bytes;  // nullopt: decoding fails
};

using namespace std::string_view_literals;

const Case CASES[] = {
    // Empty and whitespace-only texts are empty data.
    {"", ""},
    {" \t\n\f\r", ""},
    {"Zg==", "f"},
    {"Zm8=", "fo"},
    {"Zm9v", "foo"},
    {"Zm9vYmFy", "foobar"},
    {"AAAA", "\0\0\0"sv},
    {"////", "\xff\xff\xff"},
    {"++++", "\xfb\xef\xbe"},
    {ALPHABET,
     "\x00\x10\x83\x10\x51\x87\x20\x92\x8b\x30\xd3\x8f\x41\x14\x93\x51\x55\x97\x61\x96\x9b\x71\xd7\x9f\x82\x18\xa3\x92"
     "\x59\xa7\xa2\x9a\xab\xb2\xdb\xaf\xc3\x1c\xb3\xd3\x5d\xb7\xe3\x9e\xbb\xf3\xdf\xbf"sv},
    // Whitespace anywhere, inside a quantum and between the pads too.
    {" Z m\t9\nv\f\r", "foo"},
    {"Zm9v\r\nYmFy\r\n", "foobar"},
    {"Zg\n=\n=", "f"},
    {"Zg==\n", "f"},
    {"Zm8=  \r\n\t", "fo"},
    // Unpadded lengths fail even where the data would be unambiguous.
    {"Z", std::nullopt},
    {"Zg", std::nullopt},
    {"Zm8", std::nullopt},
    {"Zm9vYg", std::nullopt},
    {"Zg=", std::nullopt},
    {"Zm9v\n=", std::nullopt},
    // Three or four pads, data after a pad, anything but whitespace after padding.
    {"Z===", std::nullopt},
    {"====", std::nullopt},
    {"Z=g=", std::nullopt},
    {"Zg=a", std::nullopt},
    {"=Zg=", std::nullopt},
    {"Zg==Zg==", std::nullopt},
    {"Zg==AAAA", std::nullopt},
    {"Zg==\n====", std::nullopt},
    // Bytes outside the alphabet: URL-safe letters, vertical tab, other controls, high bytes.
    {"Zm9-", std::nullopt},
    {"Zm9_", std::nullopt},
    {"Zm9\v", std::nullopt},
    {"Zm\v9v", std::nullopt},
    {"Zm9\x00"sv, std::nullopt},
    {"Zm9\x01", std::nullopt},
    {"Zm9\x1b", std::nullopt},
    {"Zm9\x7f", std::nullopt},
    {"Zm9\x80", std::nullopt},
    {"Zm9\xc3", std::nullopt},
    {"Zm9\xff", std::nullopt},
    {"Zm9.", std::nullopt},
    // Left-over bits under the padding are ignored, not refused.
    {"Zh==", "f"},
    {"Zm9=", "fo"},
};

TEST_P(Base64Path, DecodesTheTable) {
  for (const Case& c : CASES) {
    const std::optional<Bytes> actual = decoded(GetParam(), c.text);
    ASSERT_EQ(actual.has_value(), c.bytes.has_value()) << printable(c.text);
    if (c.bytes) {
      EXPECT_EQ(*actual, bytes_of(*c.bytes)) << printable(c.text);
    }
  }
}

TEST(Base64, PublicEntryPointsDecodeTheTable) {
  for (const Case& c : CASES) {
    const auto from_view = base64::decode(c.text);
    const auto from_span = base64::decode(span_of(c.text));
    ASSERT_EQ(from_view.has_value(), c.bytes.has_value()) << printable(c.text);
    ASSERT_EQ(from_span, from_view) << printable(c.text);
    if (c.bytes) {
      EXPECT_EQ(*from_view, bytes_of(*c.bytes)) << printable(c.text);
    }
  }
}

TEST_P(Base64Path, ReservesTheOutputOnceFromTheCount) {
  std::mt19937_64 random(7);
  for (const std::size_t size : {1U, 2U, 3U, 47U, 48U, 49U, 3000U, 100000U}) {
    Bytes data(size);
    for (auto& byte : data) {
      byte = static_cast<std::uint8_t>(random());
    }
    const std::string text = with_line_breaks(encode(data), 76, "\r\n");
    const auto result = base64::detail::decode_on(GetParam(), span_of(text));
    ASSERT_TRUE(result) << size;
    EXPECT_EQ(*result, data);
    // Three bytes for each quantum, padding included: at most two bytes over.
    EXPECT_EQ(result->capacity(), (size + 2) / 3 * 3) << size;
  }
}

// Random data at every length up to a few staging buffers' worth of values,
// with and without whitespace, and the same texts with one byte damaged.
TEST_P(Base64Path, MatchesTheReferenceOnRandomTexts) {
  std::mt19937_64 random(42);
  const auto pick = [&](std::size_t bound) { return static_cast<std::size_t>(random() % bound); };
  std::vector<std::size_t> sizes;
  for (std::size_t size = 0; size <= 400; ++size) {
    sizes.push_back(size);
  }
  // Around the 4096 and 8192 staged values where the kernels pack and rewind.
  for (const std::size_t values : {4096U, 8192U}) {
    for (std::size_t size = values / 4 * 3 - 60; size <= values / 4 * 3 + 60; size += 7) {
      sizes.push_back(size);
    }
  }
  for (const std::size_t size : sizes) {
    Bytes data(size);
    for (auto& byte : data) {
      byte = static_cast<std::uint8_t>(random());
    }
    const std::string clean = encode(data);
    const auto result = decoded(GetParam(), clean);
    ASSERT_TRUE(result) << size;
    ASSERT_EQ(*result, data) << size;

    std::string spaced;
    const std::size_t density = 2 + pick(40);
    for (const char c : clean) {
      while (pick(density) == 0) {
        spaced += WHITESPACE[pick(WHITESPACE.size())];
      }
      spaced += c;
    }
    if (pick(2) == 0) {
      spaced.append(pick(100), WHITESPACE[pick(WHITESPACE.size())]);
    }
    const auto spaced_result = decoded(GetParam(), spaced);
    ASSERT_TRUE(spaced_result) << printable(spaced);
    ASSERT_EQ(*spaced_result, data) << printable(spaced);

    if (spaced.empty()) {
      continue;
    }
    for (int damage = 0; damage < 4; ++damage) {
      std::string damaged = spaced;
      damaged[pick(damaged.size())] = static_cast<char>(random());
      expect_as_reference(damaged);
    }
  }
}

// Every byte value at every position of one quantum, with the quantum placed
// at each offset across two vector blocks, in the middle of the text and as
// its padded or unpadded end.
TEST_P(Base64Path, MatchesTheReferenceForEveryByteInEveryPosition) {
  const std::string filler(160, 'Q');
  for (const std::string_view last : {"QUJD"sv, "QUI="sv, "QQ=="sv}) {
    for (std::size_t offset = 0; offset <= 132; offset += 4) {
      const std::string prefix = filler.substr(0, offset);
      for (std::size_t position = 0; position < 4; ++position) {
        for (unsigned value = 0; value < 256; ++value) {
          std::string quantum(last);
          quantum[position] = static_cast<char>(value);
          expect_as_reference(prefix + quantum);
          expect_as_reference(prefix + quantum + "\n");
          if (last == "QUJD") {
            expect_as_reference(prefix + quantum + filler);
          }
        }
      }
    }
  }
}

// Runs of "=" and whitespace after texts that end on and off a quantum, with
// the pads and whatever follows them spread over several vector blocks.
TEST_P(Base64Path, MatchesTheReferenceOnPaddingVariants) {
  const std::string body(70, 'w');
  for (std::size_t length = 60; length <= 70; ++length) {
    for (const std::string_view tail : {""sv, "="sv, "=="sv, "==="sv, "===="sv, "= ="sv, "=\n="sv, "==\n"sv, "=\r\n"sv,
                                        "==A"sv, "==AA"sv, "=A=="sv, "==\v"sv, "\t=="sv}) {
      expect_as_reference(body.substr(0, length) + std::string(tail));
    }
  }
  for (const std::size_t gap : {0U, 1U, 31U, 32U, 33U, 50U, 64U, 65U, 90U, 200U}) {
    const std::string spaces(gap, ' ');
    for (const std::string_view body_of : {"Zg"sv, "Zm8"sv, "Zm9v"sv}) {
      // Ends that keep the count a multiple of four, so that only the rules after padding refuse them.
      for (const std::string_view end : {""sv, "AAAA"sv,
                                         "\x80"
                                         "AAA"sv,
                                         "AAA\v"sv, "A=A="sv, "===="sv}) {
        const std::string text = std::string(body_of) + "=" + spaces + "=" + spaces + std::string(end);
        expect_as_reference(text);
        expect_as_reference(body + text);
      }
    }
  }
}

// A long text of each shape, with its whitespace in runs that cover whole blocks.
TEST_P(Base64Path, MatchesTheReferenceOnLongWhitespaceRuns) {
  const std::string text = encode(Bytes(5000, 0xA5));
  for (const std::size_t run : {1U, 31U, 32U, 33U, 63U, 64U, 65U, 200U}) {
    std::string spaced;
    for (std::size_t i = 0; i < text.size(); i += 37) {
      spaced += text.substr(i, 37);
      spaced.append(run, ' ');
    }
    expect_as_reference(spaced);
    expect_as_reference(std::string(run * 100, '\n'));
    expect_as_reference(std::string(run * 100, '\n') + "?");
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, Base64Path, ::testing::Values(Isa::Scalar, Isa::Avx2, Isa::Avx512),
                         [](const ::testing::TestParamInfo<Isa>& info) {
                           return kesto_brindlewick_format::name_of(info.param);
                         });

}  // namespace
