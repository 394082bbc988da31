// The manual page says everything --help says, for the tool and each command,
// and names no option that the tool does not have.

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <fstream>
#include <iterator>

#include "bw_test/man_page.hpp"
#include "cli.hpp"

namespace {

using brindlewick_preview::Command;
using brindlewick_preview::help_text;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::string man_page() {
  std::ifstream in(BW_PREVIEW_MAN_PAGE, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const std::optional<Command> HELPS[] = {std::nullopt, Command::Extract, Command::Thumbnail, Command::Info};

TEST(ManPage, HoldsEveryLineOfEachHelp) {
  const std::string words = bw_test::man_page_words(man_page());
  ASSERT_FALSE(words.empty());
  for (const auto& command : HELPS) {
    EXPECT_THAT(bw_test::help_lines_missing(help_text(command), words), IsEmpty())
        << "help of " << (command ? static_cast<int>(*command) : -1);
  }
}

TEST(ManPage, NamesNoOptionTheToolLacks) {
  std::string helps;
  for (const auto& command : HELPS) helps += help_text(command);
  EXPECT_THAT(bw_test::options_unknown_to_help(bw_test::man_page_words(man_page()), helps), IsEmpty());
}

// The check itself: a page that lost an option's line, or kept one the tool
// dropped, is caught.
TEST(ManPage, CheckCatchesALostAndAStaleOption) {
  const std::string page =
      ".TH X 1\n.SH OPTIONS\n.TP\n.B \\-\\-json\nprint as one JSON object\n.TP\n.B \\-\\-gone\nonce was\n";
  const std::string help = "Options:\n      --json      print as one JSON object\n  -f, --force   replace\n";
  const std::string words = bw_test::man_page_words(page);
  EXPECT_EQ(words, "OPTIONS --json print as one JSON object --gone once was");
  EXPECT_THAT(bw_test::help_lines_missing(help, words), ElementsAre("-f, --force replace"));
  EXPECT_THAT(bw_test::options_unknown_to_help(words, help + " --gonewrong"), ElementsAre("--gone"));
}

}  // namespace
