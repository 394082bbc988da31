// Printable text: what a terminal would obey is shown instead, and nothing else changes.

#include "brindlewick_frontend/terminal.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

using brindlewick_frontend::printable;

TEST(Printable, ShowsControlsAndBrokenUtf8AndLeavesTheRest) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"plain name.brindlewick", "plain name.brindlewick"},
      {"\x1b]0;owned\x07\x1b[2J", "\\u{1b}]0;owned\\u{7}\\u{1b}[2J"},
      {"one\ntwo\rthree\tfour", "one\\ntwo\\rthree\\tfour"},
      {"format is `brindlewick\0tail`"s, "format is `brindlewick\\0tail`"},
      {"\x7f", "\\u{7f}"},
      // Valid UTF-8 passes, the C1 controls (CSI is U+009B) do not.
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"\xc2\x9b"
       "31m \xc2\x85",
       "\\u{9b}31m \\u{85}"},
      // Invalid UTF-8 byte by byte: a stray continuation, an overlong form, a
      // surrogate, a cut sequence at the end.
      {"\x80|\xc0\xaf|\xed\xa0\x80|\xe2\x82", "\\x{80}|\\x{c0}\\x{af}|\\x{ed}\\x{a0}\\x{80}|\\x{e2}\\x{82}"},
      // Backslashes stay, so text the libraries already quoted reads as it did.
      {"string \"a\\\"b\\u{1}\"", "string \"a\\\"b\\u{1}\""},
  };
  for (const Case& c : cases) EXPECT_EQ(printable(c.text), c.shown) << ::testing::PrintToString(c.text);
}

TEST(WriteText, WritesNulBytesAndReportsAFullDevice) {
  using namespace std::string_literals;
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  const std::string text = "a\0b\n"s;
  EXPECT_TRUE(brindlewick_frontend::write_text(file, text));
  std::rewind(file);
  char back[8] = {};
  EXPECT_EQ(std::fread(back, 1, sizeof back, file), text.size());
  EXPECT_EQ(std::string(back, text.size()), text);
  std::fclose(file);

  std::FILE* full = std::fopen("/dev/full", "w");
  if (full == nullptr) GTEST_SKIP() << "no /dev/full";
  EXPECT_FALSE(brindlewick_frontend::write_text(full, "nowhere to go\n"));
  std::fclose(full);
}

}  // namespace
