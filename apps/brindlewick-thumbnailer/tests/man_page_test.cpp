// The manual page says everything --help says and names no option the
// program lacks.

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <fstream>
#include <iterator>

#include "bw_test/man_page.hpp"
#include "thumbnailer.hpp"

namespace {

using ::testing::IsEmpty;

TEST(ManPage, HoldsEveryLineOfTheHelpAndNoOtherOption) {
  std::ifstream in(BW_THUMBNAILER_MAN_PAGE, std::ios::binary);
  const std::string page{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const std::string words = bw_test::man_page_words(page);
  ASSERT_FALSE(words.empty());
  const std::string help = brindlewick_thumbnailer::help_text();
  EXPECT_THAT(bw_test::help_lines_missing(help, words), IsEmpty());
  EXPECT_THAT(bw_test::options_unknown_to_help(words, help), IsEmpty());
}

}  // namespace
