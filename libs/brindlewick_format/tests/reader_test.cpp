/*
 * Checks that preview_from_reader() gets the embedded preview out of a document, plain or gzip,
 * and refuses broken or oversized ones with the right error. The layout is JSON text, optionally
 * followed by 0x0A 0x00, an eight-byte marker and a blob region. Document builds such bytes, a
 * ScriptedSource hands them out in set chunk sizes, and a BufferedReader sits between it and the
 * code under test. The same bytes must give the same answer for each read pattern in CHUNKINGS. A
 * result is an error, no preview, or bytes, and zero bytes still count as a preview.
 */
#include "brindlewick_format/reader.hpp"

#include <gtest/gtest.h>

#include <string>

#include "brindlewick_format/inflate.hpp"
#include "brindlewick_format/preview_member.hpp"
#include "bw_test/document.hpp"
#include "bw_test/sources.hpp"

namespace brindlewick_format {
namespace {

using bw_test::Document;
using bw_test::ScriptedSource;
using bw_test::to_bytes;
using Result = std::expected<std::optional<Bytes>, FormatError>;

constexpr std::uint64_t MIB16 = 16u << 20;

// A read pattern: the sizes in which the source gives out its bytes, and the capacity of the
// buffer above it. SIZE_MAX puts no bound on a read, while {1} with capacity 1 needs a refill for
// each byte.
struct Chunking {
  std::vector<std::size_t> chunks;
  std::size_t capacity;
};

// A terminator or marker split across a refill is where such code breaks.
const Chunking CHUNKINGS[] = {{{SIZE_MAX}, 8192}, {{1}, 8192}, {{1}, 1}, {{3, 1, 7}, 5}, {{2}, 3}, {{SIZE_MAX}, 2}};

Result read_file(const Bytes& file, const Chunking& c = CHUNKINGS[0], std::uint64_t json_limit = MIB16,
                 std::uint64_t data_limit = MIB16) {
  ScriptedSource source(file, c.chunks);
  return preview_from_reader(BufferedReader(source, c.capacity), json_limit, data_limit);
}

// Text for failed assertions. The error check comes first because r may be dereferenced only when
// it holds a value. An empty preview shows as "preview of 0 bytes", not as "no preview".
std::string show(const Result& r) {
  if (!r) return "error: " + r.error().message();
  if (!r->has_value()) return "no preview";
  return "preview of " + std::to_string((*r)->size()) + " bytes";
}

// Goes through preview_read_error() itself, so the cases name just the cause. The prefix it adds
// is spelled out in the PreviewReadError test, which must keep its literal text.
FormatError incomplete(const std::string& text) { return preview_read_error(IoError{text}); }
FormatError bad_marker() { return FormatError::not_native("invalid blob marker"); }
FormatError bad_preview() { return FormatError::invalid_image("preview"); }
FormatError too_large() { return FormatError::unpacked_too_large(); }

// Longer than the small buffer capacities, so the preview is split across refills. The size 300 is
// repeated in the "blob":[0,300] literal below, and both must change together.
const Bytes PNG = bw_test::pattern(300, 9);

TEST(PreviewReadError, PrefixesTheFailureText) {
  EXPECT_EQ(preview_read_error(IoError{"Input/output error (os error 5)"}).message(),
            "not a BrindleWick file: incomplete preview data: Input/output error (os error 5)");
}

TEST(PreviewFromReader, FindsThePreviewWhereverItIsStored) {
  struct Case {
    const char* what;
    Document doc;
    std::optional<Bytes> expected;
  };
  // A blob of zero bytes expects an optional that holds a value, while a missing or null preview
  // expects nullopt. In the last case both forms are present: AAAA would decode to three zero
  // bytes, so getting PNG back proves that the blob was used.
  const Case cases[] = {
      {"blob at the start of the region", Document().preview_blob(PNG), PNG},
      {"blob after skipped bytes", Document().blobs(bw_test::pattern(20000)).preview_blob(PNG, 5), PNG},
      {"blob with bytes after it", Document().preview_blob(PNG).blobs(bw_test::pattern(50)), PNG},
      {"empty blob", Document().preview_blob({}), Bytes{}},
      {"inline data, JSON only", Document().preview_inline(PNG), PNG},
      {"inline data with a blob region", Document().preview_inline(PNG).blobs(bw_test::pattern(10)), PNG},
      {"no preview, JSON only", Document(), std::nullopt},
      {"no preview, with a blob region", Document().blobs(bw_test::pattern(10)), std::nullopt},
      {"null preview", Document().preview_json("null").with_blob_region(), std::nullopt},
      {"blob wins over data",
       Document().blobs(PNG).preview_json(R"({"mime":"image/png","data":"AAAA","blob":[0,300]})"), PNG},
  };
  for (const auto& k : cases) {
    for (const bool gzip : {false, true}) {
      for (const auto& c : CHUNKINGS) {
        SCOPED_TRACE(std::string(k.what) + (gzip ? ", gzip" : ", plain") + ", capacity " + std::to_string(c.capacity));
        Document doc = k.doc;
        auto got = read_file(doc.gzip(gzip).bytes(), c);
        ASSERT_TRUE(got) << show(got);
        EXPECT_EQ(*got, k.expected) << show(got);
      }
    }
  }
}

TEST(PreviewFromReader, ReadsAGzipHeaderWithEveryOptionalField) {
  // The sniffed two bytes always reach the inflater apart from the rest of the header.
  const Bytes content = Document().preview_blob(PNG).content();
  for (const auto& c : CHUNKINGS) {
    auto got = read_file(bw_test::gzip_with_header_fields(content), c);
    ASSERT_TRUE(got) << show(got);
    EXPECT_EQ(*got, PNG);
  }
  auto broken = read_file(bw_test::gzip_with_header_fields(content, true));
  ASSERT_FALSE(broken) << show(broken);
  EXPECT_EQ(broken.error(), incomplete("corrupt gzip data: header checksum mismatch"));
}

TEST(PreviewFromReader, RefusesBrokenLayouts) {
  struct Case {
    const char* what;
    Bytes content;
    FormatError expected;
    std::uint64_t json_limit = MIB16;
    // Cases that pass UINT64_MAX here take the caller's limit out of play, so that just the fixed
    // caps of 1 GiB for a length and 4 GiB for a blob's end apply.
    std::uint64_t data_limit = MIB16;
  };
  const std::string json = Document().preview_blob(PNG).json_text();
  const std::uint64_t J = json.size();
  // Where a file breaks two rules, the expected error fixes the order of the checks: the JSON cap
  // comes before the marker ("{oops!" is 6 bytes against a limit of 5), and the marker before the
  // JSON is parsed. The data limit applies to offset plus length: 10 + 91 = 101 exceeds 100,
  // although the region holds 200 bytes. UINT64_MAX + 2 would wrap to 1 if added unchecked. A
  // region short by one byte, 14 for 5 + 10, is an invalid preview, not a size error.
  const Case cases[] = {
      {"first byte 0x00", to_bytes(std::string_view("\0BWBLOBS\0", 9)), bad_marker()},
      {"0x00 not after 0x0A", Document().terminator(std::string_view(" \0", 2)).bytes(), bad_marker()},
      {"marker with a wrong last byte", Document().marker("BWBLOBSX").bytes(), bad_marker()},
      {"marker with a wrong letter", Document().marker(std::string_view("BWBLOBZ\0", 8)).bytes(), bad_marker()},
      {"wrong marker after broken JSON", Document().json("{oops").marker("NOTBLOBS").bytes(), bad_marker()},
      {"marker cut short", Document().marker("BWBL").bytes(), incomplete(UNEXPECTED_END_TEXT)},
      {"nothing after the terminator", Document().marker("").bytes(), incomplete(UNEXPECTED_END_TEXT)},
      {"JSON one byte over the cap, with terminator", Document().preview_blob(PNG).bytes(), too_large(), J - 1},
      {"JSON one byte over the cap, broken marker after", Document().json("{oops!").marker("x").bytes(), too_large(),
       5},
      {"JSON only, one byte over the cap", Document().preview_inline(PNG).bytes(), too_large(),
       Document().preview_inline(PNG).json_text().size() - 1},
      {"blob longer than 1 GiB", Document().preview_blob_ref(0, (1u << 30) + 1).with_blob_region().bytes(), too_large(),
       MIB16, UINT64_MAX},
      // Exactly 1 GiB passes the length cap; the short region is what fails.
      {"blob of exactly 1 GiB in a short region",
       Document().preview_blob_ref(0, std::uint64_t{1} << 30).blobs(bw_test::pattern(10)).bytes(), bad_preview(), MIB16,
       UINT64_MAX},
      {"blob end past the data limit", Document().preview_blob_ref(10, 91).blobs(bw_test::pattern(200)).bytes(),
       too_large(), MIB16, 100},
      {"blob end past 4 GiB", Document().preview_blob_ref(std::uint64_t{1} << 32, 1).with_blob_region().bytes(),
       too_large(), MIB16, UINT64_MAX},
      {"blob end overflows 64 bits", Document().preview_blob_ref(UINT64_MAX, 2).with_blob_region().bytes(), too_large(),
       MIB16, UINT64_MAX},
      {"blob named but no blob region", Document().preview_blob_ref(0, 1).bytes(), bad_preview()},
      {"blob region shorter than offset", Document().preview_blob_ref(20, 1).blobs(bw_test::pattern(19)).bytes(),
       bad_preview()},
      {"blob region shorter than offset + length",
       Document().preview_blob_ref(5, 10).blobs(bw_test::pattern(14)).bytes(), bad_preview()},
      {"inline data not base64", Document().preview_json(R"({"mime":"image/png","data":"!!!!"})").bytes(),
       bad_preview()},
  };
  for (const auto& k : cases) {
    for (const bool gzip : {false, true}) {
      SCOPED_TRACE(std::string(k.what) + (gzip ? ", gzip" : ", plain"));
      // The gzip stream is whole even when the layout inside it is cut short, so the expected text
      // stays UNEXPECTED_END_TEXT and not the decoder's message about the end of gzip data.
      const Bytes file = gzip ? bw_test::gzip(k.content) : k.content;
      for (const auto& c : CHUNKINGS) {
        auto got = read_file(file, c, k.json_limit, k.data_limit);
        ASSERT_FALSE(got) << show(got);
        EXPECT_EQ(got.error(), k.expected) << got.error().message();
      }
    }
  }
}

TEST(PreviewFromReader, AcceptsEveryLimitExactly) {
  const Document blob_doc = Document().blobs(bw_test::pattern(100)).preview_blob(PNG, 7);
  const std::uint64_t json_size = blob_doc.json_text().size();
  // The data limit counts from the start of the blob region: 100 + 7 bytes before the blob and 300
  // in it make 407, which must still pass.
  const std::uint64_t blob_end = 100 + 7 + PNG.size();
  const Document inline_doc = Document().preview_inline(PNG);
  for (const bool gzip : {false, true}) {
    SCOPED_TRACE(gzip ? "gzip" : "plain");
    auto at_limits = read_file(Document(blob_doc).gzip(gzip).bytes(), CHUNKINGS[0], json_size, blob_end);
    ASSERT_TRUE(at_limits) << show(at_limits);
    EXPECT_EQ(*at_limits, PNG);
    auto json_only = read_file(Document(inline_doc).gzip(gzip).bytes(), CHUNKINGS[0], inline_doc.json_text().size());
    ASSERT_TRUE(json_only) << show(json_only);
    EXPECT_EQ(*json_only, PNG);
    // Limits beyond the fixed caps are capped, not trusted: the view of JSON
    // cap + 2 bytes must not wrap around.
    auto unlimited = read_file(Document(blob_doc).gzip(gzip).bytes(), CHUNKINGS[0], UINT64_MAX, UINT64_MAX);
    ASSERT_TRUE(unlimited) << show(unlimited);
    EXPECT_EQ(*unlimited, PNG);
  }
}

// Serves `head`, then `gap` bytes it never writes, then `tail`: a file of
// gigabytes that costs nothing to skip.
class SparseSource final : public Source {
public:
  SparseSource(Bytes head, std::uint64_t gap, Bytes tail) : head_(std::move(head)), gap_(gap), tail_(std::move(tail)) {}
  // Serves one segment per call, so a read that meets a boundary comes back short and the next
  // call goes on from there. For a non-empty out, 0 is returned only once the tail is used up; an
  // empty head or gap is passed over at once.
  std::expected<std::size_t, IoError> read(std::span<std::uint8_t> out) override {
    if (pos_ < head_.size()) return take(out, head_, pos_);
    if (gap_ != 0) {
      // The minimum is taken in 64 bits because gap_ may not fit a size_t. The result is at most
      // out.size(), so the cast loses nothing.
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(gap_, out.size()));
      gap_ -= n;
      return n;
    }
    return take(out, tail_, tail_pos_);
  }

private:
  // pos never passes from.size(), so the subtraction can't wrap. At the end n is 0, which means
  // end of input.
  static std::size_t take(std::span<std::uint8_t> out, const Bytes& from, std::size_t& pos) {
    const std::size_t n = std::min(out.size(), from.size() - pos);
    std::copy_n(from.begin() + static_cast<std::ptrdiff_t>(pos), n, out.begin());
    pos += n;
    return n;
  }
  Bytes head_;
  std::uint64_t gap_;
  Bytes tail_;
  std::size_t pos_ = 0;
  std::size_t tail_pos_ = 0;
};

TEST(PreviewFromReader, ReadsABlobEndingExactlyAtTheFourGibibyteCap) {
  const std::uint64_t cap = std::uint64_t{1} << 32;
  // The offset equals the gap served below, 4294967296 - 300 = 4294966996, so the head has to end
  // exactly where the blob region starts. An end one byte further on is refused in
  // RefusesBrokenLayouts.
  const Bytes head = Document().preview_blob_ref(cap - PNG.size(), PNG.size()).with_blob_region().bytes();
  SparseSource source(head, cap - PNG.size(), PNG);
  auto got = preview_from_reader(BufferedReader(source), MIB16, UINT64_MAX);
  ASSERT_TRUE(got) << show(got);
  EXPECT_EQ(*got, PNG);
}

// The expected error comes from calling checked_preview_member() on the bare JSON, so the test
// doesn't depend on its wording and pins just that the reader returns it as it is.
TEST(PreviewFromReader, PassesEnvelopeFailuresOnUnchanged) {
  for (const auto& doc : {Document().format("mossgrovex"), Document().version(6), Document().json("{oops"),
                          Document().json("[1,2").with_blob_region()}) {
    const std::string json = doc.json_text();
    const auto expected =
        checked_preview_member(std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
    ASSERT_FALSE(expected);
    for (const bool gzip : {false, true}) {
      SCOPED_TRACE(json + (gzip ? ", gzip" : ", plain"));
      auto got = read_file(Document(doc).gzip(gzip).bytes());
      ASSERT_FALSE(got) << show(got);
      EXPECT_EQ(got.error(), expected.error());
    }
  }
  // Only a compressed file can hold an empty text.
  auto empty = read_file(bw_test::gzip({}));
  // A plain empty file doesn't get this far: sniffing its first two bytes already fails with
  // incomplete data.
  ASSERT_FALSE(empty) << show(empty);
  EXPECT_EQ(empty.error(), checked_preview_member({}).error());
}

TEST(PreviewFromReader, TurnsEveryReadFailureIntoIncompleteData) {
  const Bytes plain = Document().blobs(bw_test::pattern(30000)).preview_blob(PNG, 3).bytes();
  const Bytes gzip = bw_test::gzip(plain);
  const Bytes damaged_crc = [&] {
    Bytes b = Document().preview_inline(PNG).gzip().bytes();
    // A gzip member ends with a four-byte CRC-32 and a four-byte length, so the sixth byte from
    // the end lies in the CRC. The data still inflates, and since this JSON has no terminator the
    // reader has to go on to the end, where the mismatch shows.
    b[b.size() - 6] ^= 0x40;
    return b;
  }();
  struct Case {
    const char* what;
    Bytes file;
    // Number of bytes the source gives before it fails; with nullopt it simply ends.
    std::optional<std::size_t> fail_at;
    FormatError expected;
  };
  // Once the gzip magic is seen, a bad header is an error and the bytes are not tried as plain
  // text. Offsets from the end of plain count back over 300 preview bytes, 3 bytes before them and
  // 30000 skipped ones; 4 more land in the middle of the eight-byte marker.
  const Case cases[] = {
      {"empty file", {}, std::nullopt, incomplete(UNEXPECTED_END_TEXT)},
      {"one byte", {'{'}, std::nullopt, incomplete(UNEXPECTED_END_TEXT)},
      {"gzip magic alone", {0x1F, 0x8B}, std::nullopt, incomplete("unexpected end of gzip data")},
      {"gzip magic, unknown method", Bytes{0x1F, 0x8B, 7, 0, 0, 0, 0, 0, 0, 3, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       std::nullopt, incomplete("invalid gzip header: unknown compression method")},
      {"gzip magic, reserved flags", Bytes{0x1F, 0x8B, 8, 0xE0, 0, 0, 0, 0, 0, 3, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       std::nullopt, incomplete("invalid gzip header: reserved flags set")},
      {"gzip trailer damaged", damaged_crc, std::nullopt, incomplete("corrupt gzip data: checksum or size mismatch")},
      {"failure while sniffing", plain, 1, incomplete("injected failure")},
      {"failure in the JSON", plain, 20, incomplete("injected failure")},
      {"failure in the marker", plain, plain.size() - 30000 - 3 - PNG.size() - 4, incomplete("injected failure")},
      {"failure while skipping", plain, plain.size() - PNG.size() - 1000, incomplete("injected failure")},
      {"failure in the preview", plain, plain.size() - 10, incomplete("injected failure")},
      {"failure under gzip", gzip, gzip.size() / 2, incomplete("injected failure")},
  };
  for (const auto& k : cases) {
    for (const auto& c : CHUNKINGS) {
      SCOPED_TRACE(std::string(k.what) + ", capacity " + std::to_string(c.capacity));
      ScriptedSource source(k.file, c.chunks, k.fail_at);
      auto got = preview_from_reader(BufferedReader(source, c.capacity), MIB16, MIB16);
      ASSERT_FALSE(got) << show(got);
      EXPECT_EQ(got.error(), k.expected) << got.error().message();
    }
  }
}

TEST(PreviewFromReader, GivesACleanResultForEveryTruncation) {
  const Document doc = Document().blobs(bw_test::pattern(2000)).preview_blob(PNG, 3).blobs(bw_test::pattern(40));
  for (const bool gzip : {false, true}) {
    const Bytes file = Document(doc).gzip(gzip).bytes();
    // The bound is inclusive, so the whole file is tried too. In plain form, cuts from file.size()
    // - 40 on leave the preview complete.
    for (std::size_t cut = 0; cut <= file.size(); ++cut) {
      SCOPED_TRACE((gzip ? "gzip, cut at " : "plain, cut at ") + std::to_string(cut));
      for (const auto& c : {CHUNKINGS[0], CHUNKINGS[3]}) {
        auto got = read_file(bw_test::truncated(file, cut), c);
        if (got) {
          // Only a cut past the preview can still give it, and then exactly.
          if (got->has_value()) EXPECT_EQ(**got, PNG);
        } else {
          // A cut must not be taken for an oversized file. NotNative covers input that stops
          // within the framing, InvalidImage a blob region that is absent or too short for the
          // blob.
          const auto kind = got.error().kind();
          EXPECT_TRUE(kind == FormatError::Kind::NotNative || kind == FormatError::Kind::InvalidImage)
              << got.error().message();
        }
      }
    }
  }
}

TEST(PreviewFromReader, IgnoresWhatLiesPastThePreview) {
  // Garbage after the member, and damage inside it well past the preview.
  const Document doc = Document().preview_blob(PNG).blobs(bw_test::pattern(200000, 3));
  Bytes damaged = Document(doc).gzip().bytes();
  // The last 100 bytes include the gzip trailer, so a reader that went on to check it would fail.
  // The 200000 bytes behind the preview keep the damage out of reach of read-ahead.
  for (std::size_t i = damaged.size() - 100; i < damaged.size(); ++i) damaged[i] ^= 0x55;
  for (const Bytes& file : {Document(doc).garbage_after(to_bytes("trailing junk")).bytes(),
                            Document(doc).gzip().garbage_after(bw_test::pattern(99)).bytes(), damaged}) {
    auto got = read_file(file);
    ASSERT_TRUE(got) << show(got);
    EXPECT_EQ(*got, PNG);
  }
}

// A gzip member whose first block holds `content` as stored bytes and whose
// next block is of the type that does not exist: damage right after the data.
Bytes gzip_damaged_after(const Bytes& content) {
  Bytes file = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 0xFF, 0x00};
  // A stored block has a 16-bit length, so content must not exceed 65535 bytes. The length goes in
  // low byte first, followed by its complement: 0x0150 gives 50 01 AF FE.
  const auto len = static_cast<std::uint16_t>(content.size());
  file.insert(file.end(), {static_cast<std::uint8_t>(len), static_cast<std::uint8_t>(len >> 8),
                           static_cast<std::uint8_t>(~len), static_cast<std::uint8_t>(~len >> 8)});
  file.insert(file.end(), content.begin(), content.end());
  file.push_back(0x07);  // final block, type 3
  return file;
}

TEST(PreviewFromReader, DamageAfterThePreviewSurfacesOnlyIfReadingReachesIt) {
  const Document doc = Document().preview_blob(PNG, 3);
  // The content ends with the preview's last byte, so bytes inflated before the bad block must be
  // delivered before its error is.
  const Bytes damaged_after_preview = gzip_damaged_after(doc.content());
  for (const auto& c : CHUNKINGS) {
    auto got = read_file(damaged_after_preview, c);
    ASSERT_TRUE(got) << show(got);
    EXPECT_EQ(*got, PNG);
  }
  // Damage inside the blob region is reached, and reported.
  Bytes short_content = doc.content();
  // With the last preview byte gone, the reader has to ask for more and runs into the bad block.
  // That counts as incomplete data, not as a blob region that is too short.
  short_content.resize(short_content.size() - 1);
  auto got = read_file(gzip_damaged_after(short_content));
  ASSERT_FALSE(got) << show(got);
  EXPECT_TRUE(got.error().message().starts_with("not a BrindleWick file: incomplete preview data: ")) << show(got);
}

TEST(ScanPreview, StopsAGzipBombAtTheJsonCapWithoutUnpackingTheRest) {
  // 4 GiB of blanks: JSON text without a terminator, generated as it is read.
  bw_test::GzipBombSource bomb(std::uint64_t{4} << 30, ' ');
  BufferedReader compressed(bomb);
  GzipDecoder decoder(compressed);
  bw_test::CountingSource counted(decoder);
  BufferedReader inflated(counted, 8192);
  auto got = scan_preview(inflated, MIB16, MIB16);
  ASSERT_FALSE(got) << show(got);
  EXPECT_EQ(got.error(), too_large());
  // The JSON view spans the cap plus the two terminator bytes, and the buffer may hold one fill of
  // 8192 beyond it: at most 16785410 of 4294967296 bytes get inflated.
  EXPECT_LE(counted.count(), MIB16 + 2 + 8192);

  // The same through the front door: only a sliver of the compressed stream is read.
  bw_test::GzipBombSource again(std::uint64_t{4} << 30, ' ');
  auto front = preview_from_reader(BufferedReader(again), MIB16, MIB16);
  ASSERT_FALSE(front) << show(front);
  EXPECT_EQ(front.error(), too_large());
  // DEFLATE expands by at most about 1032 to 1, so 4 GiB takes some 4 MiB of compressed input.
  // Staying under 1 MiB shows that the stream was left early.
  EXPECT_LT(again.compressed(), 1u << 20);
}

TEST(PreviewFromReader, LeavesTheSourceWhereReadingStopped) {
  const Bytes file = Document().preview_blob(PNG).blobs(bw_test::pattern(100000)).bytes();
  ScriptedSource source(file);
  LimitedSource budget(source, UINT64_MAX);
  auto got = preview_from_reader(BufferedReader(budget, 8192), MIB16, MIB16);
  ASSERT_TRUE(got) << show(got);
  // The preview ends early in the file: one buffer of read-ahead at most.
  EXPECT_LE(source.served(), file.size() - 100000 + 8192);
}

}  // namespace
}  // namespace brindlewick_format
