// Decoding an Image record from its JSON text, in object or array form, with
// the reasons the reference reader gives for each malformed field.

#include "kesto_brindlewick_format/image.hpp"

#include <utility>

#include "kesto_brindlewick_format/try.hpp"

namespace kesto_brindlewick_format {
namespace {

using json::Error;
using json::Reader;

constexpr std::string_view EXPECTED_IMAGE = "struct Image";
constexpr std::string_view EXPECTED_BLOB = "an array of length 2";
constexpr std::string_view EXPECTED_IMAGE_ARRAY = "struct Image with 4 elements";
// Elements of the "blob" pair: offset and length.
constexpr std::size_t BLOB_ELEMENTS = 2;

using Blob = std::optional<std::array<std::uint64_t, 2>>;

// Starts after the opening bracket and stops after the second number, leaving the closing bracket
// or a surplus element unread. The index doubles as the count of elements read, so `[7]` fails
// with "invalid length 1, expected an array of length 2".
std::expected<std::array<std::uint64_t, 2>, Error> read_pair(Reader& reader) {
  std::array<std::uint64_t, 2> pair{};
  bool first = true;
  for (std::size_t i = 0; i < BLOB_ELEMENTS; ++i) {
    if (!BW_TRY(reader.next_element(first))) {
      return std::unexpected(
          Reader::unpositioned("invalid length " + std::to_string(i) + ", expected " + std::string(EXPECTED_BLOB)));
    }
    pair[i] = BW_TRY(reader.read_u64());
  }
  return pair;
}

std::expected<Blob, Error> read_blob(Reader& reader) {
  // A null gives the same empty Blob that read_fields starts with, so a null and an absent blob
  // cannot be told apart afterwards.
  if (BW_TRY(reader.read_null_if_next())) return Blob{};
  const auto next = reader.peek();
  if (!next) return std::unexpected(reader.error_after_next("EOF while parsing a value"));
  if (*next != '[') return std::unexpected(reader.invalid_type(EXPECTED_BLOB));
  reader.advance();
  return Blob{BW_TRY(reader.finish_array(read_pair(reader)))};
}

std::expected<Image, Error> read_fields(Reader& reader) {
  std::optional<std::string> mime;
  std::optional<std::string> data;
  Blob blob;
  bool proxy = false;
  // Consumes the value that belongs to the key. An unknown key still has its value skipped,
  // because the reader must stand behind it before the next member can be read.
  const auto field = [&](std::string_view key) -> std::expected<void, Error> {
    if (key == "mime" || key == "data") {
      std::string text;
      BW_TRY(reader.read_string(text));
      (key == "mime" ? mime : data) = std::move(text);
      return {};
    }
    if (key == "blob") {
      blob = BW_TRY(read_blob(reader));
      return {};
    }
    if (key == "proxy") {
      proxy = BW_TRY(reader.read_bool());
      return {};
    }
    return reader.skip_value();
  };
  BW_TRY(reader.read_members({"mime", "data", "blob", "proxy"}, field));
  // Only mime is required. Without the other members, data becomes an empty string, blob stays
  // empty and proxy stays false.
  if (!mime) return std::unexpected(Reader::unpositioned("missing field `mime`"));
  return Image{std::move(*mime), std::move(data).value_or(""), blob, proxy};
}

// Reads the fields by position: mime, data, blob, proxy. The array may end after any of them but
// must hold the first, so `["a"]` gives an image with mime "a" and defaults elsewhere. A fifth
// element is not looked for here.
std::expected<Image, Error> read_elements(Reader& reader) {
  Image image;
  bool first = true;
  if (!BW_TRY(reader.next_element(first))) {
    return std::unexpected(Reader::unpositioned("invalid length 0, expected " + std::string(EXPECTED_IMAGE_ARRAY)));
  }
  BW_TRY(reader.read_string(image.mime));
  // Missing trailing elements keep their defaults.
  if (!BW_TRY(reader.next_element(first))) return image;
  BW_TRY(reader.read_string(image.data));
  if (!BW_TRY(reader.next_element(first))) return image;
  image.blob = BW_TRY(read_blob(reader));
  if (!BW_TRY(reader.next_element(first))) return image;
  image.proxy = BW_TRY(reader.read_bool());
  return image;
}

}  // namespace

std::expected<Image, json::Error> decode_image(std::string_view text) {
  Reader reader(text);
  return reader.read_record<Image>(read_fields, read_elements, EXPECTED_IMAGE);
}

}  // namespace kesto_brindlewick_format
