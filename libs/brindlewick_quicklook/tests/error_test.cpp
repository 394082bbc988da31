// QuickLookError: each kind's message, name and payload, as one table.

#include "brindlewick_quicklook/error.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace brindlewick_quicklook {
namespace {

using Kind = QuickLookError::Kind;

// One error with everything it must render to. The name is a C string, so it has to be compared by
// its characters and not by its pointer.
struct Row {
  QuickLookError error;
  Kind kind;
  const char* name;
  std::string message;
};

TEST(QuickLookError, EachKindRendersItsOwnLine) {
  // Kept in a variable so that its row can take the expected message from the same error. The
  // table then checks that the text passes through unaltered, without repeating the wording used
  // by the reader.
  const FormatError marker = FormatError::not_native("invalid blob marker");
  const Row rows[] = {
      {QuickLookError::read_failed("not a regular file"), Kind::ReadFailed, "ReadFailed",
       "can't read the file: not a regular file"},
      {QuickLookError::read_failed(""), Kind::ReadFailed, "ReadFailed", "can't read the file: "},
      {QuickLookError::over_budget(), Kind::OverBudget, "OverBudget", "the file exceeds Finder's preview read budget"},
      // The reader's own message, with no prefix of ours.
      {QuickLookError::format(marker), Kind::Format, "Format", marker.message()},
      {QuickLookError::format(FormatError::unpacked_too_large()), Kind::Format, "Format",
       FormatError::unpacked_too_large().message()},
      {QuickLookError::no_preview(), Kind::NoPreview, "NoPreview", "the file has no preview"},
      {QuickLookError::preview_unreadable("Image size exceeds limit"), Kind::PreviewUnreadable, "PreviewUnreadable",
       "the embedded preview can't be read: Image size exceeds limit"},
      {QuickLookError::nothing_shown(), Kind::NothingShown, "NothingShown", "the document shows nothing"},
  };
  for (const Row& row : rows) {
    // The message tells rows apart where the kind can't: two rows are ReadFailed, one of them with
    // an empty reason that still keeps the prefix and its trailing space.
    SCOPED_TRACE(row.message);
    EXPECT_EQ(row.error.kind(), row.kind);
    EXPECT_STREQ(QuickLookError::kind_name(row.error.kind()), row.name);
    EXPECT_EQ(row.error.message(), row.message);
    EXPECT_EQ(row.error.message(), row.message) << "rendering twice must not change the error";
    // Streaming has to give the same text as message(), with no kind name or line break added.
    std::ostringstream out;
    out << row.error;
    EXPECT_EQ(out.str(), row.message);
  }
}

TEST(QuickLookError, PayloadBelongsToItsKindOnly) {
  const auto read = QuickLookError::read_failed("No such file or directory (os error 2)");
  // text() is the bare reason; the prefix "can't read the file: " appears only in message().
  EXPECT_EQ(read.text(), "No such file or directory (os error 2)");
  EXPECT_EQ(read.format_error(), nullptr);

  const auto wrapped = QuickLookError::format(FormatError::too_new(6));
  // Must stop the test on null, because the next line dereferences the pointer.
  ASSERT_NE(wrapped.format_error(), nullptr);
  EXPECT_EQ(*wrapped.format_error(), FormatError::too_new(6));
  // The wrapped error's wording is reached through message() or format_error(), so text() stays
  // empty here.
  EXPECT_TRUE(wrapped.text().empty());

  EXPECT_TRUE(QuickLookError::over_budget().text().empty());
  EXPECT_EQ(QuickLookError::no_preview().format_error(), nullptr);
}

TEST(QuickLookError, BudgetAndNoPreviewStayApartFromFormat) {
  // The platform code tells these kinds apart, so equal texts must not make them equal.
  EXPECT_NE(QuickLookError::over_budget(), QuickLookError::format(FormatError::unpacked_too_large()));
  // The reason is "x" on both sides, so only the kind can make them differ. The two lines below
  // hold the kind fixed and vary the reason.
  EXPECT_NE(QuickLookError::read_failed("x"), QuickLookError::preview_unreadable("x"));
  EXPECT_EQ(QuickLookError::read_failed("x"), QuickLookError::read_failed("x"));
  EXPECT_NE(QuickLookError::read_failed("x"), QuickLookError::read_failed("y"));
}

}  // namespace
}  // namespace brindlewick_quicklook
