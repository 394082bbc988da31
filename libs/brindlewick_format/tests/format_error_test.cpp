/*
 * Holds FormatError to its exact kinds, names and texts, both when its own factories make it and
 * when it is converted from the record library's error. Each test walks a table whose rows pair an
 * error with all it must yield. The messages are written out in full, so changing a wording, a
 * supported version or a size limit that they quote means changing the rows too.
 */
#include "brindlewick_format/format_error.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace brindlewick_format {
namespace {

using Kind = FormatError::Kind;
using RecordError = kesto_brindlewick_format::Error;

TEST(FormatError, EveryKindRendersItsLine) {
  struct Case {
    FormatError error;
    Kind kind;
    const char* name;
    std::string message;
  };
  // An empty detail keeps the prefix with its trailing space. 4294967295 is the largest 32-bit
  // version, which would print as -1 if it went through a signed int.
  const Case cases[] = {
      {FormatError::not_native("invalid blob marker"), Kind::NotNative, "NotNative",
       "not a BrindleWick file: invalid blob marker"},
      {FormatError::not_native(""), Kind::NotNative, "NotNative", "not a BrindleWick file: "},
      {FormatError::too_new(4294967295U), Kind::TooNew, "TooNew",
       "file version 4294967295 is newer than this BrindleWick supports (5)"},
      {FormatError::invalid_image("preview"), Kind::InvalidImage, "InvalidImage", "invalid image data for `preview`"},
      {FormatError::unsupported_save_version(0), Kind::UnsupportedSaveVersion, "UnsupportedSaveVersion",
       "can't save version 0: BrindleWick writes versions 1 to 5"},
      {FormatError::compression_needs_version(2), Kind::CompressionNeedsVersion, "CompressionNeedsVersion",
       "version 2 files can't be compressed: only version 3 and later open compressed files"},
      {FormatError::unpacked_too_large(), Kind::UnpackedTooLarge, "UnpackedTooLarge",
       "the compressed file unpacks to more than BrindleWick reads (1024 MB of document, 1024 MB per image)"},
      {FormatError::too_large_to_compress("5 GB"), Kind::TooLargeToCompress, "TooLargeToCompress",
       "the document is too large to save compressed (5 GB): save it with Use Compression off"},
      {FormatError::encode("out of memory"), Kind::Encode, "Encode", "can't encode the document: out of memory"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind);
    // Compares characters, as kind_name gives a C string and EXPECT_EQ would compare the pointers.
    EXPECT_STREQ(FormatError::kind_name(c.kind), c.name);
    EXPECT_EQ(c.error.message(), c.message);
    std::ostringstream out;
    out << c.error;
    EXPECT_EQ(out.str(), c.message);
    // Rendering leaves the error as it was, and copies compare equal.
    const FormatError copy = c.error;
    EXPECT_EQ(copy, c.error);
    // Checked beside the equality above, which alone could not show that the text itself came
    // through the copy.
    EXPECT_EQ(copy.message(), c.message);
  }
}

TEST(FormatError, ConvertsFromTheRecordError) {
  struct Case {
    RecordError from;
    Kind kind;
    std::string text;
    std::uint32_t version;
    std::string message;
  };
  // The text is the detail without the prefix that message() adds. Only the newer version row
  // carries a number: 6, the first above the supported 5, with an empty text; the others leave the
  // version at 0. An empty identifier still shows its pair of backquotes.
  const Case cases[] = {
      {RecordError::wrong_format("mossgrove2"), Kind::NotNative, "format is `mossgrove2`", 0,
       "not a BrindleWick file: format is `mossgrove2`"},
      {RecordError::wrong_format(""), Kind::NotNative, "format is ``", 0, "not a BrindleWick file: format is ``"},
      {RecordError::newer_version(6), Kind::TooNew, "", 6,
       "file version 6 is newer than this BrindleWick supports (5)"},
      {RecordError::entries_overrun(), Kind::NotNative,
       "the entries name more bytes than the data after the JSON holds", 0,
       "not a BrindleWick file: the entries name more bytes than the data after the JSON holds"},
  };
  for (const Case& c : cases) {
    // The rows are const, so the conversion gets a copy of its own to move from.
    RecordError from = c.from;
    const FormatError error = format_error_from(std::move(from));
    EXPECT_EQ(error.kind(), c.kind);
    EXPECT_EQ(error.text(), c.text);
    EXPECT_EQ(error.version(), c.version);
    EXPECT_EQ(error.message(), c.message);
  }
}

}  // namespace
}  // namespace brindlewick_format
