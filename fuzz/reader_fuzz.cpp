// The document reader on an in-memory source. The first input byte picks a
// mode: the bytes as a file, the bytes gzip-compressed as a file, or the bytes
// as the preview of a well-formed document, which must come back exactly.
// Examining the same file must answer as reading it does.
// Chunk and buffer sizes come from the input too: whatever they are, the
// answer must be the one a whole-buffer read gives.

#include <cstdint>
#include <span>

#include "brindlewick_format/examine.hpp"
#include "brindlewick_format/reader.hpp"
#include "bw_test/document.hpp"
#include "fuzz_support.hpp"

namespace {

using brindlewick_format::BufferedReader;
using brindlewick_format::FormatError;

constexpr std::uint64_t LIMIT = 16'777'216;

auto read_all(std::span<const std::uint8_t> file, std::size_t chunk, std::size_t capacity, std::uint64_t json_limit,
              std::uint64_t data_limit) {
  bw_fuzz::ChunkedSource source(file, chunk);
  return brindlewick_format::preview_from_reader(BufferedReader(source, capacity), json_limit, data_limit);
}

bool incomplete_data(const std::expected<std::optional<brindlewick_format::Bytes>, FormatError>& outcome) {
  return !outcome && outcome.error().kind() == FormatError::Kind::NotNative &&
         outcome.error().text().starts_with("incomplete preview data: ");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  bw_fuzz::Steering steer({data, size});
  const std::uint8_t mode = steer.byte();
  const std::uint8_t chunk_byte = steer.byte();
  const std::uint8_t capacity_byte = steer.byte();
  const std::size_t chunk = chunk_byte == 255 ? 65536 : std::size_t{1} + chunk_byte;
  constexpr std::size_t capacities[] = {1, 7, 64, 8192};
  const std::size_t capacity = capacities[capacity_byte % 4];

  std::uint64_t json_limit = LIMIT;
  std::uint64_t data_limit = LIMIT;
  if ((mode & 0x80) != 0) {  // small limits, so the caps are reached
    json_limit = steer.u16();
    data_limit = steer.u16();
  }
  const auto rest = steer.rest();

  bw_test::Bytes file;
  bool must_succeed = false;
  switch (mode % 3) {
    case 0: file.assign(rest.begin(), rest.end()); break;
    case 1: file = bw_test::gzip(rest, 1 + (mode >> 2) % 9); break;
    default: {
      bw_test::Document doc;
      if ((mode & 0x08) != 0) {
        doc.preview_inline(rest);
      } else {
        doc.preview_blob(rest, (mode >> 4) & 0x07);
      }
      doc.gzip((mode & 0x04) != 0);
      file = doc.bytes();
      must_succeed = (mode & 0x80) == 0;
      break;
    }
  }

  const auto got = read_all(file, chunk, capacity, json_limit, data_limit);
  const auto whole = read_all(file, file.size() + 1, 8192, json_limit, data_limit);
  if (got != whole) {
    // Damage in a compressed file surfaces when the inflater meets it, which
    // depends on how much compressed input it was offered at once: there the
    // answers may differ, but one of them must be the inflater's failure.
    BW_FUZZ_CHECK(file.size() >= 2 && file[0] == 0x1F && file[1] == 0x8B && !bw_fuzz::sound_gzip_member(file));
    BW_FUZZ_CHECK(incomplete_data(got) || incomplete_data(whole));
  }

  // Examination is the same reading: the same answer, with facts that match how
  // the file was made.
  {
    bw_fuzz::ChunkedSource source(file, chunk);
    const auto facts =
        brindlewick_format::examine_from_reader(BufferedReader(source, capacity), json_limit, data_limit);
    BW_FUZZ_CHECK(facts.has_value() == got.has_value());
    if (!got) {
      BW_FUZZ_CHECK(facts.error() == got.error());
    } else {
      BW_FUZZ_CHECK(facts->has_value() == got->has_value());
      if (got->has_value()) {
        BW_FUZZ_CHECK((*facts)->preview == **got);
        const bool gzip = file.size() >= 2 && file[0] == 0x1F && file[1] == 0x8B;
        BW_FUZZ_CHECK(((*facts)->compression == brindlewick_format::Compression::Gzip) == gzip);
        if (mode % 3 == 2) {
          const auto stored =
              (mode & 0x08) != 0 ? brindlewick_format::Storage::InlineBase64 : brindlewick_format::Storage::Blob;
          BW_FUZZ_CHECK((*facts)->storage == stored);
        }
      }
    }
  }

  if (must_succeed) {
    BW_FUZZ_CHECK(got.has_value() && got->has_value());
    BW_FUZZ_CHECK(std::equal(rest.begin(), rest.end(), (*got)->begin(), (*got)->end()));
  }
  if (!got) {
    BW_FUZZ_CHECK(bw_fuzz::one_line(got.error().message()));
    BW_FUZZ_CHECK(got.error().kind() == FormatError::Kind::NotNative ||
                  got.error().kind() == FormatError::Kind::TooNew ||
                  got.error().kind() == FormatError::Kind::InvalidImage ||
                  got.error().kind() == FormatError::Kind::UnpackedTooLarge);
  } else if (got->has_value()) {
    BW_FUZZ_CHECK((*got)->size() <= brindlewick_format::BLOB_LENGTH_CAP);
  }
  return 0;
}
