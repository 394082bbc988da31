/*
 * Checks what examine_from_reader and checked_envelope say of a document. Files are built in
 * memory and pass through a ScriptedSource and a tiny BufferedReader, so parsing has to cope with
 * refills. Good documents are compared field by field with what they were built from; files
 * without a preview or with a fault are compared with preview_from_reader's answer on the same
 * bytes. The envelope test skips the reader and hands over JSON directly.
 */
#include "brindlewick_format/examine.hpp"

#include <gtest/gtest.h>

#include "brindlewick_format/preview_member.hpp"
#include "bw_test/document.hpp"
#include "bw_test/sources.hpp"

namespace brindlewick_format {
namespace {

using bw_test::Document;
using bw_test::ScriptedSource;

constexpr std::uint64_t MIB16 = 16u << 20;
const Bytes PNG = bw_test::pattern(300, 9);

std::expected<std::optional<DocumentFacts>, FormatError> examine(const Bytes& file,
                                                                 std::vector<std::size_t> chunks = {SIZE_MAX}) {
  ScriptedSource source(file, std::move(chunks));
  // The capacity of 7 is below the ten bytes of a plain gzip header, so even that cannot be
  // buffered whole.
  return examine_from_reader(BufferedReader(source, 7), MIB16, MIB16);
}

// The yardstick for examine: same buffer capacity and same numeric arguments, so a difference in
// the answers comes from the function called.
std::expected<std::optional<Bytes>, FormatError> preview(const Bytes& file) {
  ScriptedSource source(file);
  return preview_from_reader(BufferedReader(source, 7), MIB16, MIB16);
}

TEST(ExamineFromReader, TellsHowEveryKindOfDocumentStoresItsPreview) {
  struct Case {
    const char* what;
    Document doc;
    Compression compression;
    std::string format;
    std::uint32_t version;
    Storage storage;
  };
  // The first two cases set neither identifier nor version, so they rest on Document's defaults,
  // brindlewick and 5. The third holds that version 0 is accepted, not taken as missing.
  const Case cases[] = {
      {"plain, blob", Document().preview_blob(PNG, 5), Compression::Plain, "brindlewick", 5, Storage::Blob},
      {"gzip, blob", Document().preview_blob(PNG).gzip(), Compression::Gzip, "brindlewick", 5, Storage::Blob},
      {"plain, inline", Document().version(0).preview_inline(PNG), Compression::Plain, "brindlewick", 0,
       Storage::InlineBase64},
      {"gzip, inline, the other identifier", Document().format("mossgrove").version(3).preview_inline(PNG).gzip(),
       Compression::Gzip, "mossgrove", 3, Storage::InlineBase64},
  };
  for (const Case& c : cases) {
    for (std::vector<std::size_t> chunks : {std::vector<std::size_t>{SIZE_MAX}, {1}, {3, 1, 7}}) {
      SCOPED_TRACE(c.what);
      auto facts = examine(c.doc.bytes(), chunks);
      ASSERT_TRUE(facts) << facts.error().message();
      // The outer layer carries a failure, the inner one the absence of a preview; both must be
      // ruled out before the double dereferences below.
      ASSERT_TRUE(facts->has_value());
      EXPECT_EQ((*facts)->compression, c.compression);
      EXPECT_EQ((*facts)->format, c.format);
      EXPECT_EQ((*facts)->version, c.version);
      EXPECT_EQ((*facts)->storage, c.storage);
      // For the inline cases this compares decoded bytes: the Base64 text in the JSON must have
      // become the 300 raw bytes again.
      EXPECT_EQ((*facts)->preview, PNG);
    }
  }
}

// Examination is the reader's own reading: whatever the reader answers, it answers too.
TEST(ExamineFromReader, FindsNothingAndFailsExactlyWhereTheReaderDoes) {
  Bytes cut = Document().preview_blob(PNG).bytes();
  cut.resize(cut.size() - 10);
  // No row states its expected outcome, since preview's answer decides it; a new file can be added
  // without working that out.
  const Bytes files[] = {
      Document().no_preview().bytes(),
      Document().preview_json(R"({"mime":"image/png"})").bytes(),
      Document().preview_json(R"({"data":"AA=="})").bytes(),
      Document().format("other").preview_inline(PNG).bytes(),
      Document().version(6).preview_inline(PNG).bytes(),
      Document().json("[\"brindlewick\",5,{}]").bytes(),
      Document().preview_blob_ref(0, 10).bytes(),
      cut,
      bw_test::gzip(bw_test::to_bytes("{\"format\":")),
      {},
  };
  for (const Bytes& file : files) {
    SCOPED_TRACE(bw_test::to_string(file));
    auto facts = examine(file);
    auto expected = preview(file);
    // Both must succeed or both fail before either side is unwrapped, as each branch below reads
    // the same alternative from the two.
    ASSERT_EQ(facts.has_value(), expected.has_value());
    if (!expected) {
      EXPECT_EQ(facts.error(), expected.error());
    } else {
      ASSERT_EQ(facts->has_value(), expected->has_value());
      if (expected->has_value()) EXPECT_EQ((*facts)->preview, **expected);
    }
  }
}

TEST(CheckedEnvelope, KeepsTheIdentifierAndVersionBesideThePreviewMember) {
  const Bytes json = bw_test::to_bytes(
      R"({"format":"mossgrove","version":2,"document":{},"preview":{"mime":"image/png","data":"AA=="}})");
  auto envelope = checked_envelope(json);
  ASSERT_TRUE(envelope) << envelope.error().message();
  EXPECT_EQ(envelope->format, "mossgrove");
  EXPECT_EQ(envelope->version, 2u);
  ASSERT_TRUE(envelope->preview);
  EXPECT_EQ(envelope->preview->data, "AA==");
  EXPECT_EQ(checked_preview_member(json)->value(), *envelope->preview);

  // The array form gives identifier and version by position; having no preview is still a valid
  // envelope, with an empty member.
  auto array = checked_envelope(bw_test::to_bytes(R"(["brindlewick",4,{}])"));
  ASSERT_TRUE(array);
  EXPECT_EQ(array->format, "brindlewick");
  EXPECT_EQ(array->version, 4u);
  EXPECT_FALSE(array->preview);
}

}  // namespace
}  // namespace brindlewick_format
