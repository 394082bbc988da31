// Hints: which failures get a second line, and what it says.

#include "hint.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace brindlewick_preview {
namespace {

namespace ql = brindlewick_quicklook;
using brindlewick_format::FormatError;
using ql::QuickLookError;

// A view made from a plain literal ends at its first NUL. The PNG, WebP and HEIC heads below hold
// NULs, so they pass an explicit length.
std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Each row pairs an error with the start of the file it came from, because the same error can
// deserve different hints: a syntax error over JPEG bytes names the image, while over document
// text it gets none.
TEST(Hint, SaysWhatTheFileIsOrWhyItFailedWhereTheMessageLeavesAGuess) {
  const QuickLookError marker = QuickLookError::format(FormatError::not_native("invalid blob marker"));
  const QuickLookError syntax = QuickLookError::format(FormatError::not_native("expected value at line 1 column 1"));
  // Input that ends early is reported in three wordings: for plain data, for gzip data and by the
  // JSON parser. Each must lead to a hint about the file's end.
  const QuickLookError ended =
      QuickLookError::format(FormatError::not_native("incomplete preview data: unexpected end of file"));
  const QuickLookError gzip_ended =
      QuickLookError::format(FormatError::not_native("incomplete preview data: unexpected end of gzip data"));
  const QuickLookError json_ended =
      QuickLookError::format(FormatError::not_native("EOF while parsing an object at line 3 column 9"));
  // Starts with the same "incomplete preview data" as the early ends above, but the cause is an
  // I/O error. The prefix alone must therefore not be taken as a sign of a file cut short.
  const QuickLookError broken_read =
      QuickLookError::format(FormatError::not_native("incomplete preview data: Input/output error (os error 5)"));
  const QuickLookError invalid = QuickLookError::format(FormatError::invalid_image("preview"));
  const auto png = bytes(std::string_view("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
  const auto jpeg = bytes("\xff\xd8\xff\xe0\0\x10JFIF");
  const auto webp = bytes(std::string_view("RIFF\x10\0\0\0WEBPVP8 ", 16));
  // The literal is split because a hex escape takes in all the hex digits that follow it: written
  // as one, "\x18f" would swallow the f of "ftyp".
  const auto heic = bytes(std::string_view("\0\0\0\x18"
                                           "ftypheic",
                                           12));
  const auto document = bytes("{\"format\":\"brin");
  const std::string cut = "(an unfinished copy or download)";

  struct Row {
    const char* what;
    QuickLookError error;
    std::vector<std::uint8_t> head;
    std::optional<std::uint64_t> size;
    std::optional<std::string> hint;
  };
  // The size matters too: the same early end gives "the file is empty" at size 0. The row without
  // a preview has a PNG head and still expects no hint, so the head is not consulted for every
  // error.
  const Row rows[] = {
      {"a PNG", marker, png, 2000, "this is a PNG image, not a BrindleWick document"},
      {"a JPEG", syntax, jpeg, 2000, "this is a JPEG image, not a BrindleWick document"},
      {"a WebP", marker, webp, 2000, "this is a WebP image, not a BrindleWick document"},
      {"a HEIC", marker, heic, 2000, "this is a HEIC image, not a BrindleWick document"},
      {"an empty file", ended, {}, 0, "the file is empty"},
      {"a gzip document cut short", gzip_ended, bytes("\x1f\x8b\x08"), 900,
       "the file ends too early: it may have been cut short " + cut},
      {"a JSON text cut short", json_ended, document, 300,
       "the file ends too early: it may have been cut short " + cut},
      {"a blob cut short", invalid, document, 5000,
       "the preview's bytes are missing or damaged: the file may have been cut short " + cut},
      {"a read that failed", broken_read, document, 5000, std::nullopt},
      {"a document with a syntax error", syntax, document, 100, std::nullopt},
      {"a preview too large",
       QuickLookError::preview_unreadable("Image size exceeds limit"),
       {},
       std::nullopt,
       "previews larger than 2048 pixels on a side are not shown"},
      {"a damaged PNG", QuickLookError::preview_unreadable("CRC error"), {}, std::nullopt, std::nullopt},
      {"a file over the budget",
       QuickLookError::over_budget(),
       {},
       std::nullopt,
       "a preview is read from the first 32 MiB of a file, with at most 16 MiB of document text and 16 MiB of data "
       "after it"},
      {"no preview", QuickLookError::no_preview(), png, 10, std::nullopt},
      {"an unreadable file", QuickLookError::read_failed("not a regular file"), {}, std::nullopt, std::nullopt},
      {"nothing shown", QuickLookError::nothing_shown(), {}, std::nullopt, std::nullopt},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(hint_for(row.error, FileStart{row.head, row.size}), row.hint) << row.what;
  }
}

TEST(Hint, IsOneIndentedLineWhateverItHolds) {
  // The line brings its own two-space indent and line feed, so a caller can print it straight
  // after the message.
  EXPECT_EQ(hint_line("the file is empty"), "  hint: the file is empty\n");
  // A line feed or an escape byte inside the hint comes out as visible text, which keeps the hint
  // on one line and keeps control codes from the terminal.
  EXPECT_EQ(hint_line("a\nb\x1b"), "  hint: a\\nb\\u{1b}\n");
}

}  // namespace
}  // namespace brindlewick_preview
