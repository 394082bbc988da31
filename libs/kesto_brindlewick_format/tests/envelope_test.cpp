/*
 * Checks which format identifier and version pairs are accepted, and how the resulting errors
 * read. The first table feeds check_envelope and compares the whole Error; the second builds
 * errors through their factory functions and compares kind, message and streamed text. The two
 * tables share the limit of 5: raising MAX_VERSION means changing the literal 6 and the message
 * text here.
 */
#include "kesto_brindlewick_format/error.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace kesto_brindlewick_format {
namespace {

TEST(CheckEnvelope, AcceptsExactlyTheTwoIdentifiersUpToMaxVersion) {
  struct Case {
    std::string_view format;
    std::uint32_t version;
    // Empty means the pair is accepted.
    std::optional<Error> error;
  };
  // Matching is exact, so a capital, a trailing space or a trailing NUL makes a foreign
  // identifier. The NUL case passes its length, 12, because a view built from the bare literal
  // would stop after the 11 letters and be accepted.
  const Case cases[] = {
      {"brindlewick", 0, std::nullopt},
      {"brindlewick", MAX_VERSION, std::nullopt},
      {"mossgrove", 3, std::nullopt},
      {"brindlewick", MAX_VERSION + 1, Error::newer_version(6)},
      {"mossgrove", 4294967295U, Error::newer_version(4294967295U)},
      {"BrindleWick", 5, Error::wrong_format("BrindleWick")},
      {"brindlewick ", 5, Error::wrong_format("brindlewick ")},
      {std::string_view("brindlewick\0", 12), 5, Error::wrong_format(std::string("brindlewick\0", 12))},
      {"", 5, Error::wrong_format("")},
      // The identifier is tested before the version.
      {"mossgrov", 99, Error::wrong_format("mossgrov")},
  };
  for (const Case& c : cases) {
    const auto result = check_envelope(c.format, c.version);
    if (!c.error) {
      EXPECT_TRUE(result.has_value()) << c.format << " " << c.version;
    } else {
      ASSERT_FALSE(result.has_value()) << c.format << " " << c.version;
      EXPECT_EQ(result.error(), *c.error);
    }
  }
}

TEST(RecordError, RendersItsOwnMessages) {
  struct Case {
    Error error;
    Error::Kind kind;
    std::string message;
  };
  const Case cases[] = {
      {Error::wrong_format("x y"), Error::Kind::WrongFormat, "not a BrindleWick file: format is `x y`"},
      {Error::wrong_format(""), Error::Kind::WrongFormat, "not a BrindleWick file: format is ``"},
      {Error::newer_version(6), Error::Kind::NewerVersion, "file version 6 is newer than this reader supports (5)"},
      {Error::entries_overrun(), Error::Kind::EntriesOverrun,
       "the entries name more bytes than the data after the JSON holds"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind);
    EXPECT_EQ(c.error.message(), c.message);
    // Streaming must give the same text as message().
    std::ostringstream out;
    out << c.error;
    EXPECT_EQ(out.str(), c.message);
  }
  EXPECT_EQ(Error::wrong_format("abc").format(), "abc");
  EXPECT_EQ(Error::newer_version(9).version(), 9U);
}

}  // namespace
}  // namespace kesto_brindlewick_format
