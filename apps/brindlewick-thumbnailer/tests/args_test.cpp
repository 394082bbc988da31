// The thumbnailer's command line and its file URIs.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "thumbnailer.hpp"

namespace {

using brindlewick_thumbnailer::parse_arguments;
using brindlewick_thumbnailer::path_from_input;
using brindlewick_thumbnailer::Request;

// Checks parse_arguments and path_from_input in process, with no file touched. The command-line
// tests go through this helper, whose vector parameter lets a case be written as a braced list,
// which a span would not take. Accepted forms are compared as whole Request values, so a stray
// help or version flag fails them too; refused ones must carry a message.
std::expected<Request, std::string> parse(std::vector<std::string_view> args) { return parse_arguments(args); }

TEST(ThumbnailerArguments, AcceptsTheConventionsForms) {
  const Request want{.size = 256, .input = "file:///a/b.brindlewick", .output = "/tmp/out"};
  EXPECT_EQ(parse({"-s", "256", "file:///a/b.brindlewick", "/tmp/out"}), want);
  EXPECT_EQ(parse({"--size", "256", "file:///a/b.brindlewick", "/tmp/out"}), want);
  EXPECT_EQ(parse({"-s256", "file:///a/b.brindlewick", "/tmp/out"}), want);
  EXPECT_EQ(parse({"file:///a/b.brindlewick", "--size=256", "/tmp/out"}), want);
  // After "--" the dash no longer marks an option, so "-in" and "-out" become operands.
  EXPECT_EQ(parse({"-s", "1", "--", "-in", "-out"}), (Request{.size = 1, .input = "-in", .output = "-out"}));
  EXPECT_TRUE(parse({"--help"})->help);
  EXPECT_TRUE(parse({"--version"})->version);
}

TEST(ThumbnailerArguments, RefusesWhatItCannotRun) {
  // "-5" is taken as the value of -s, not as an option, and then fails as a number; 65537 is one
  // above MAX_REQUESTED_SIZE.
  const std::vector<std::vector<std::string_view>> bad = {
      {},
      {"in", "out"},
      {"-s", "0", "in", "out"},
      {"-s", "-5", "in", "out"},
      {"-s", "12x", "in", "out"},
      {"-s", "65537", "in", "out"},
      {"-s", "128", "in"},
      {"-s", "128", "in", "out", "extra"},
      {"-s"},
      {"-x", "-s", "128", "in", "out"},
  };
  for (const auto& args : bad) {
    const auto parsed = parse(args);
    // Has to stop the test here, since error() may not be called on a result that holds a value.
    ASSERT_FALSE(parsed.has_value()) << ::testing::PrintToString(args);
    EXPECT_FALSE(parsed.error().empty());
  }
}

TEST(ThumbnailerInput, TurnsFileUrisIntoPaths) {
  // A plain path passes through undecoded. In the URIs, %25 becomes a literal percent sign that is
  // not decoded again, and %C3%A9 becomes two raw bytes.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/home/ana/plan.brindlewick", "/home/ana/plan.brindlewick"},
      {"relative name.brindlewick", "relative name.brindlewick"},
      {"file:///home/ana/plan.brindlewick", "/home/ana/plan.brindlewick"},
      {"file://localhost/tmp/a", "/tmp/a"},
      {"FILE:///tmp/a", "/tmp/a"},
      {"file:/tmp/a", "/tmp/a"},
      {"file:///tmp/My%20Plan%25%C3%A9.brindlewick", "/tmp/My Plan%\xC3\xA9.brindlewick"},
      {"file:///tmp/x.brindlewick#frag", "/tmp/x.brindlewick"},
  };
  for (const auto& [input, path] : cases) {
    const auto got = path_from_input(input);
    ASSERT_TRUE(got.has_value()) << input;
    EXPECT_EQ(*got, path) << input;
  }
}

TEST(ThumbnailerInput, RefusesUrisThatNameNoLocalFile) {
  for (std::string_view input :
       {"file://server/share/a", "file:///tmp/a%00b", "file:///tmp/a%2Fb", "file:///tmp/a%2", "file:///tmp/%zz",
        "file://", "file:relative", "smb://server/share/a", "https://example.invalid/a"}) {
    EXPECT_FALSE(path_from_input(input).has_value()) << input;
  }
}

}  // namespace
