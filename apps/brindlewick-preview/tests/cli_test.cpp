// The command line: what parses into what, and what is refused with which reason.

#include <gtest/gtest.h>

#include <initializer_list>

#include "cli.hpp"

namespace brindlewick_preview {
namespace {

// The arguments leave out the program name, so an empty list stands for a line with no command.
// The span only borrows the list's backing array, so a list written inside the call lives just
// until that full expression ends.
std::expected<Invocation, UsageError> parse(std::initializer_list<std::string_view> args) {
  return parse_arguments(std::span(args.begin(), args.size()));
}

// Builds the Invocation a row expects. Fields with no parameter here, such as output_dir and jobs,
// keep the values of a fresh Invocation, so a row states just what its command line changes.
Invocation make(Command command, std::vector<std::string> inputs, std::optional<std::string> output = {},
                std::optional<Box> box = {}, bool json = false) {
  Invocation invocation;
  invocation.command = command;
  invocation.inputs = std::move(inputs);
  invocation.output = std::move(output);
  invocation.box = box;
  invocation.json = json;
  return invocation;
}

// Adds the output folder options on top of make(). The box is fixed at 64x64, so a row that
// expects a batch has to pass --box 64x64 itself, and output stays empty because --output and
// --output-dir exclude each other.
Invocation batch(std::vector<std::string> inputs, std::string dir, bool force = false,
                 std::optional<unsigned> jobs = {}, std::optional<std::string> report = {}) {
  Invocation invocation = make(Command::Thumbnail, std::move(inputs), {}, Box{64, 64});
  invocation.output_dir = std::move(dir);
  invocation.force = force;
  invocation.jobs = jobs;
  invocation.report = std::move(report);
  return invocation;
}

TEST(Cli, ParsesEachCommandWithItsOptions) {
  struct Row {
    // An initializer_list does not own its elements. The backing arrays live as long as the rows
    // array only because the rows are brace-initialised right in its declaration; rows returned
    // from a function or pushed into a vector would dangle.
    std::initializer_list<std::string_view> args;
    Invocation expected;
  };
  // The rows vary spelling and order as well as options: a value may follow its option or an
  // equals sign, and options may stand before or after the FILE. A box of "256" means 256x256, "X"
  // separates like "x", and fractions such as 100.7 are kept. One FILE with an output folder is
  // already a batch.
  const Row rows[] = {
      {{"extract", "a.brindlewick"}, make(Command::Extract, {"a.brindlewick"})},
      {{"extract", "a", "-o", "out.png"}, make(Command::Extract, {"a"}, "out.png")},
      {{"extract", "-o", "-", "a"}, make(Command::Extract, {"a"}, "-")},
      {{"extract", "--output=o.png", "a"}, make(Command::Extract, {"a"}, "o.png")},
      {{"thumbnail", "a", "--box", "512x384"}, make(Command::Thumbnail, {"a"}, {}, Box{512, 384})},
      {{"thumbnail", "--box=100.7X1.5", "a", "-o", "t.png"}, make(Command::Thumbnail, {"a"}, "t.png", Box{100.7, 1.5})},
      {{"thumbnail", "a", "--box", "256"}, make(Command::Thumbnail, {"a"}, {}, Box{256, 256})},
      {{"thumbnail", "a", "--box", "1x1"}, make(Command::Thumbnail, {"a"}, {}, Box{1, 1})},
      {{"info", "a"}, make(Command::Info, {"a"})},
      {{"info", "--json", "a"}, make(Command::Info, {"a"}, {}, {}, true)},
      // After "--" a name that looks like an option is a file.
      {{"info", "--", "--json"}, make(Command::Info, {"--json"})},
      {{"info", "-"}, make(Command::Info, {"-"})},
      {{"info", "a", "b", "--json", "c"}, make(Command::Info, {"a", "b", "c"}, {}, {}, true)},
      {{"thumbnail", "a", "b", "--box", "64x64", "--output-dir", "out"}, batch({"a", "b"}, "out")},
      {{"thumbnail", "-d", "out", "a", "--box=64x64"}, batch({"a"}, "out")},
      {{"thumbnail", "a", "b", "c", "--box", "64x64", "-d", "o", "-f", "-j", "3", "--report", "r.jsonl"},
       batch({"a", "b", "c"}, "o", true, 3, "r.jsonl")},
      {{"thumbnail", "a", "--box", "64x64", "-d", "o", "--jobs=1024", "--report=-"},
       batch({"a"}, "o", false, 1024, "-")},
  };
  for (const Row& row : rows) {
    auto parsed = parse(row.args);
    // Reading the value of an expected that holds an error is undefined, so a failed parse has to
    // end the test here, before the dereference below.
    ASSERT_TRUE(parsed) << parsed.error().message;
    EXPECT_EQ(*parsed, row.expected);
  }
}

TEST(Cli, HelpAndVersionWinOverEverythingElse) {
  EXPECT_EQ(parse({"--help"})->command, Command::Help);
  EXPECT_EQ(parse({"-h"})->help_for, std::nullopt);
  EXPECT_EQ(parse({"thumbnail", "--help"})->help_for, Command::Thumbnail);
  // Two FILEs with neither --box nor --output-dir would be refused on their own, so this shows
  // that help is decided before those checks.
  EXPECT_EQ(parse({"thumbnail", "a", "b", "--help"})->command, Command::Help) << "help even on a broken line";
  EXPECT_EQ(parse({"--version"})->command, Command::Version);
  EXPECT_EQ(parse({"info", "-V"})->command, Command::Version);
  // The general help shows the short form with one FILE, while the help of thumbnail also has the
  // batch form. The help of info must leave out --box, which belongs to another command.
  EXPECT_NE(help_text(std::nullopt).find("thumbnail FILE --box WxH"), std::string::npos);
  EXPECT_NE(help_text(Command::Thumbnail).find("thumbnail FILE... --box WxH --output-dir DIR"), std::string::npos);
  EXPECT_NE(help_text(Command::Thumbnail).find("\\u00XX"), std::string::npos) << "how invalid UTF-8 is reported";
  EXPECT_NE(help_text(Command::Info).find("--json"), std::string::npos);
  EXPECT_EQ(help_text(Command::Info).find("--box"), std::string::npos);
}

TEST(Cli, RefusesLinesThatCannotRun) {
  struct Row {
    std::initializer_list<std::string_view> args;
    std::string_view reason;
  };
  // The exact wording is pinned. An option is echoed as typed while no command is known ('-o'),
  // but by its long name once one is ('--output'). Each box side is checked by itself and without
  // rounding up, so 512x0.99 fails although 512 is fine. "-5" is taken as the value of --box and
  // fails as syntax, not as a size below 1.
  const Row rows[] = {
      {{}, "no command given"},
      {{"render", "a"}, "unknown command 'render'"},
      {{"extract"}, "'extract' needs a FILE"},
      {{"extract", "a", "b"}, "'extract' takes one FILE, got 2"},
      {{"thumbnail", "a"}, "'thumbnail' needs --box WxH"},
      {{"thumbnail", "a", "--box"}, "option '--box' needs a value"},
      {{"thumbnail", "a", "--box", "0x0"}, "invalid box '0x0': each side must be at least 1 pixel"},
      {{"thumbnail", "a", "--box", "0.4x0.4"}, "invalid box '0.4x0.4': each side must be at least 1 pixel"},
      {{"thumbnail", "a", "--box", "512x0.99"}, "invalid box '512x0.99': each side must be at least 1 pixel"},
      {{"thumbnail", "a", "--box", "0"}, "invalid box '0': each side must be at least 1 pixel"},
      {{"thumbnail", "a", "--box", "-5"}, "invalid box '-5': expected WxH or N, e.g. 512x384 or 256"},
      {{"extract", "a", "--box", "9x9"}, "option '--box' does not apply to 'extract'"},
      {{"info", "a", "-o", "x"}, "option '--output' does not apply to 'info'"},
      {{"-o", "x", "extract", "a"}, "option '-o' comes before the command"},
      {{"extract", "a", "--frobnicate"}, "unknown option '--frobnicate'"},
      {{"extract", "a", "-o", "x", "-o", "y"}, "option '--output' given twice"},
      {{"extract", "a", "--output="}, "option '--output' needs a file name"},
      {{"info", "a", "--json=yes"}, "option '--json' takes no value"},
      {{"thumbnail", "a", "b", "--box", "8x8"}, "'thumbnail' with several FILEs needs --output-dir DIR"},
      {{"thumbnail", "a", "b", "--box", "8x8", "-o", "x.png"},
       "'thumbnail' with several FILEs needs --output-dir DIR in place of --output"},
      {{"thumbnail", "a", "--box", "8x8", "-o", "x.png", "-d", "o"},
       "options '--output' and '--output-dir' exclude each other"},
      {{"thumbnail", "a", "--box", "8x8", "-f"}, "option '--force' needs --output-dir"},
      {{"thumbnail", "a", "--box", "8x8", "-j", "2"}, "option '--jobs' needs --output-dir"},
      {{"thumbnail", "a", "--box", "8x8", "--report", "r"}, "option '--report' needs --output-dir"},
      {{"thumbnail", "a", "--box", "8x8", "-d", ""}, "option '--output-dir' needs a folder name"},
      {{"thumbnail", "a", "--box", "8x8", "-d", "o", "-j", "0"},
       "invalid job count '0': expected a whole number from 1 to 1024"},
      {{"thumbnail", "a", "--box", "8x8", "-d", "o", "--jobs", "-1"},
       "invalid job count '-1': expected a whole number from 1 to 1024"},
      {{"extract", "a", "-d", "o"}, "option '--output-dir' does not apply to 'extract'"},
      {{"info", "a", "--jobs", "2"}, "option '--jobs' does not apply to 'info'"},
  };
  for (const Row& row : rows) {
    auto parsed = parse(row.args);
    // error() may only be read when no value is held, so a line that parses by mistake stops the
    // test here and names the reason it should have given.
    ASSERT_FALSE(parsed) << row.reason;
    EXPECT_EQ(parsed.error().message, row.reason);
  }
}

TEST(Cli, JobsArePlainWholeNumbersFromOneToTheLimit) {
  EXPECT_EQ(parse_jobs("1"), 1u);
  // A leading zero does not switch to octal, where "08" would be no number at all.
  EXPECT_EQ(parse_jobs("08"), 8u);
  EXPECT_EQ(parse_jobs("1024"), MAX_JOBS);
  // The values sit just outside the range on both sides (0 and 1025) or break the digits-only form
  // with a sign, a point or a space. The last one is above 2^64, so it must be refused as an
  // overflow and not wrap round to some valid count.
  for (std::string_view bad : {"", "0", "1025", "-1", "+2", "2.0", "two", " 2", "99999999999999999999"}) {
    EXPECT_EQ(parse_jobs(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace brindlewick_preview
