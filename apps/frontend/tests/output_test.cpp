// The output rule: a result reaches its file whole or not at all.

#include "brindlewick_frontend/output.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "brindlewick_frontend/os_error.hpp"

namespace {

namespace fs = std::filesystem;
using brindlewick_frontend::os_error_text;
using brindlewick_frontend::write_whole;

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

class Output : public ::testing::Test {
protected:
  Output() {
    std::string pattern = (fs::temp_directory_path() / "bw-output-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
  }
  ~Output() override { fs::remove_all(dir_); }

  [[nodiscard]] std::string at(std::string_view name) const { return (dir_ / name).string(); }

  static std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // The names in the scratch folder, so a test sees that no temporary was left.
  [[nodiscard]] std::vector<std::string> listing() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
    std::ranges::sort(names);
    return names;
  }

  fs::path dir_;
};

TEST_F(Output, MakesANewFileAndReplacesAnOldOneWhole) {
  const std::string target = at("out.png");
  ASSERT_TRUE(write_whole(target, bytes_of("first, and longer")).has_value());
  EXPECT_EQ(contents(target), "first, and longer");
  ASSERT_TRUE(write_whole(target, bytes_of("second")).has_value());
  EXPECT_EQ(contents(target), "second");
  EXPECT_EQ(listing(), std::vector<std::string>{"out.png"});
}

TEST_F(Output, AFailureLeavesNoFileBehind) {
  auto written = write_whole(at("missing/out.png"), bytes_of("x"));
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), os_error_text(ENOENT));
  EXPECT_TRUE(listing().empty());
}

TEST(OsErrorText, GivesTheSystemsTextAndTheNumber) {
  EXPECT_TRUE(os_error_text(ENOENT).ends_with(" (os error 2)"));
  EXPECT_EQ(os_error_text(ENOENT).find(std::strerror(ENOENT)), 0u);
}

}  // namespace
