// Batch mode's pure parts: output names and their collisions, JSON strings
// from arbitrary bytes and report lines.

#include <gtest/gtest.h>

#include "batch.hpp"

namespace brindlewick_preview {
namespace {

using std::string_literals::operator""s;

// Each row pairs an input path with the name expected for its PNG, or nullopt where the path ends
// in no usable file name. Folders are dropped from the result, which is why inputs from different
// folders can collide.
TEST(Batch, OutputNameReplacesTheExtensionOfTheLastComponent) {
  const std::pair<std::string_view, std::optional<std::string>> rows[] = {
      {"a.brindlewick", "a.png"},
      {"some/dir/a.brindlewick", "a.png"},
      {"a.b.brindlewick", "a.b.png"},
      {"noext", "noext.png"},
      {"dir.d/noext", "noext.png"},  // a dot in a folder is no extension
      {".hidden", ".hidden.png"},    // a leading dot starts the name
      {"a.", "a.png"},
      {"/abs/x.png", "x.png"},
      {"", std::nullopt},
      {"dir/", std::nullopt},
      {".", std::nullopt},
      {"a/..", std::nullopt},
  };
  // Streaming the input into the check names the failing row, since all rows share this one line.
  for (const auto& [input, expected] : rows) EXPECT_EQ(output_name(input), expected) << input;
}

// A collision is judged by the output name, so inputs from different folders or with different
// extensions clash once both become a.png. The plan keeps one entry per input, in input order,
// with an empty refusal for those that may go ahead.
TEST(Batch, TheFirstInputToClaimANameKeepsIt) {
  const std::vector<std::string> inputs = {"x/a.brindlewick", "b.brindlewick", "y/a.brindlewick",
                                           "a.other",         "dir/",          "b.brindlewick"};
  const auto plan = plan_destinations(inputs, "out");
  // This must be an ASSERT: the loop below indexes `plan` and `expected` by the same position, and
  // a plan of the wrong length would make it read past the table or skip rows.
  ASSERT_EQ(plan.size(), inputs.size());
  const std::pair<std::string, std::string> expected[] = {
      {"out/a.png", ""},
      {"out/b.png", ""},
      {"out/a.png", "another input already writes out/a.png"},
      {"out/a.png", "another input already writes out/a.png"},
      {"", "no file name to name the output after"},
      {"out/b.png", "another input already writes out/b.png"},  // the same file twice
  };
  for (std::size_t i = 0; i < plan.size(); ++i) {
    // A refused input still shows the path it would have written; only the input without a file
    // name has an empty output.
    EXPECT_EQ(plan[i].output, expected[i].first) << i;
    EXPECT_EQ(plan[i].refusal, expected[i].second) << i;
  }
  EXPECT_EQ(plan_destinations(inputs, "out/")[0].output, "out/a.png") << "no doubled slash";
}

TEST(Batch, JsonStringsAreValidWhateverTheBytes) {
  // The inputs are std::string so that a row can hold a NUL; that row also needs the s suffix,
  // without which the text would end at "nul".
  const std::pair<std::string, std::string_view> rows[] = {
      {"plain/a.brindlewick", R"("plain/a.brindlewick")"},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"\n\r\t\b\x01\x1f\x7f", R"("\n\r\t\u0008\u0001\u001f\u007f")"},
      {"nul\0x"s, R"("nul\u0000x")"},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""},  // é € and an emoji
      {"\xe9t\xe9", R"("\u00e9t\u00e9")"},                                             // Latin-1
      {"\x80", R"("\u0080")"},                                                         // lone continuation
      {"\xc0\x80", R"("\u00c0\u0080")"},                                               // overlong NUL
      {"\xe0\x80\xaf", R"("\u00e0\u0080\u00af")"},                                     // overlong '/'
      {"\xed\xa0\x80", R"("\u00ed\u00a0\u0080")"},                                     // a surrogate
      {"\xf4\x90\x80\x80", R"("\u00f4\u0090\u0080\u0080")"},                           // above U+10FFFF
      {"\xe2\x82", R"("\u00e2\u0082")"},                                               // cut off at the end
      {"\xe2\x82x", R"("\u00e2\u0082x")"},                                             // cut off mid-string
      {"\xf8\x88\x80\x80\x80", R"("\u00f8\u0088\u0080\u0080\u0080")"},                 // five-byte form
  };
  for (const auto& [bytes, expected] : rows) {
    // A fresh string for each row, because append_json_string adds to what is already there.
    std::string out;
    append_json_string(out, bytes);
    EXPECT_EQ(out, expected);
  }
}

// Compares whole lines for a written and a failed result, which pins field order, nulls and number
// format; the later cases look only at the fields that differ.
TEST(Batch, ReportLinesCarryEveryField) {
  FileResult written;
  written.input = "in/a.brindlewick";
  written.output = "out/a.png";
  written.outcome = Outcome::Written;
  written.thumbnail_width = 64;
  written.thumbnail_height = 32;
  written.preview_width = 800;
  written.preview_height = 400;
  // Times are printed with three decimals, so 1.5 has to appear as 1.500.
  written.milliseconds = 1.5;
  EXPECT_EQ(report_line(written),
            R"({"input":"in/a.brindlewick","output":"out/a.png","outcome":"written","error":null,)"
            R"("format_error":null,"message":null,"hint":null,"thumbnail_width":64,"thumbnail_height":32,)"
            R"("preview_width":800,"preview_height":400,"ms":1.500})"
            "\n");

  // A failure has no output, whatever path was planned for it, and no thumbnail size.
  FileResult failed;
  failed.input = "b";
  // This path and the width of 9 below are set on purpose: the line must show null for both, which
  // proves that the outcome decides and not the stored values.
  failed.output = "out/b.png";
  failed.outcome = Outcome::Failed;
  failed.error = brindlewick_quicklook::QuickLookError::Kind::Format;
  failed.format_error = brindlewick_format::FormatError::Kind::NotNative;
  // The quotes inside the message check that it is escaped on its way into the line.
  failed.message = "not a BrindleWick file: \"x\"";
  failed.hint = "this is a PNG image, not a BrindleWick document";
  failed.thumbnail_width = 9;
  EXPECT_EQ(report_line(failed),
            R"({"input":"b","output":null,"outcome":"failed","error":"Format","format_error":"NotNative",)"
            R"("message":"not a BrindleWick file: \"x\"","hint":"this is a PNG image, not a BrindleWick document",)"
            R"("thumbnail_width":null,"thumbnail_height":null,)"
            R"("preview_width":null,"preview_height":null,"ms":0.000})"
            "\n");

  // Writing failed after the preview was decoded: its size is known, the output is not there.
  FileResult unwritten = failed;
  // The copy keeps its Failed outcome, planned output and thumbnail width, but drops both error
  // kinds, leaving only the message to tell the reason.
  unwritten.error.reset();
  unwritten.format_error.reset();
  unwritten.message = "can't write the file: x";
  unwritten.preview_width = 5;
  unwritten.preview_height = 7;
  // The preview size must appear while the output and the thumbnail size stay null, so a failed
  // outcome hides only what was not produced.
  EXPECT_NE(report_line(unwritten).find(R"("output":null,)"), std::string::npos);
  EXPECT_NE(report_line(unwritten).find(
                R"("thumbnail_width":null,"thumbnail_height":null,"preview_width":5,"preview_height":7,)"),
            std::string::npos);

  FileResult skipped;
  skipped.input = "c.brindlewick";
  skipped.output = "out/c.png";
  skipped.outcome = Outcome::Skipped;
  skipped.message = "the output already exists";
  // Only the start of the line is compared, up to the outcome, so the fields after it are not
  // tested here.
  EXPECT_TRUE(report_line(skipped).starts_with(R"({"input":"c.brindlewick","output":"out/c.png","outcome":"skipped",)"))
      << "a skipped input's output is there";

  // No output is set, as for an input that names no file. Beside the case above, this shows that a
  // skipped result gives null only when it has no path.
  FileResult unnamed;
  unnamed.input = "dir/";
  unnamed.outcome = Outcome::Skipped;
  unnamed.message = "m";
  EXPECT_TRUE(report_line(unnamed).starts_with(R"({"input":"dir/","output":null,"outcome":"skipped",)"));
}

}  // namespace
}  // namespace brindlewick_preview
