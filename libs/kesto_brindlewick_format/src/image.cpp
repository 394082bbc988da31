// Decoding an Image record from its JSON text, in object or array form, with
// the reasons the reference reader gives for each malformed field.

#include "kesto_brindlewick_format/image.hpp"

#include <utility>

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

std::expected<std::array<std::uint64_t, 2>, Error> read_pair(Reader& reader) {
  std::array<std::uint64_t, 2> pair{};
  bool first = true;
  for (std::size_t i = 0; i < BLOB_ELEMENTS; ++i) {
    auto more = reader.next_element(first);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) {
      return std::unexpected(Reader::unpositioned("invalid length " + std::to_string(i) + ", expected " +
                                                  std::string(EXPECTED_BLOB)));
    }
    auto value = reader.read_u64();
    if (!value) return std::unexpected(std::move(value.error()));
    pair[i] = *value;
  }
  return pair;
}

std::expected<Blob, Error> read_blob(Reader& reader) {
  auto null = reader.read_null_if_next();
  if (!null) return std::unexpected(std::move(null.error()));
  if (*null) return Blob{};
  const auto next = reader.peek();
  if (!next) return std::unexpected(reader.error_after_next("EOF while parsing a value"));
  if (*next != '[') return std::unexpected(reader.invalid_type(EXPECTED_BLOB));
  reader.advance();
  auto pair = reader.finish_array(read_pair(reader));
  if (!pair) return std::unexpected(std::move(pair.error()));
  return Blob{*pair};
}

Error duplicate(std::string_view field) {
  return Reader::unpositioned("duplicate field `" + std::string(field) + "`");
}

std::expected<Image, Error> read_fields(Reader& reader) {
  std::optional<std::string> mime;
  std::optional<std::string> data;
  std::optional<Blob> blob;
  std::optional<bool> proxy;
  bool first = true;
  std::string key;
  for (;;) {
    auto more = reader.next_key(first, key);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    if ((key == "mime" && mime) || (key == "data" && data) || (key == "blob" && blob) || (key == "proxy" && proxy)) {
      return std::unexpected(duplicate(key));
    }
    if (auto colon = reader.object_colon(); !colon) return std::unexpected(std::move(colon.error()));
    std::expected<void, Error> read;
    if (key == "mime" || key == "data") {
      std::string text;
      read = reader.read_string(text);
      if (read) (key == "mime" ? mime : data) = std::move(text);
    } else if (key == "blob") {
      auto value = read_blob(reader);
      if (!value) return std::unexpected(std::move(value.error()));
      blob = *value;
    } else if (key == "proxy") {
      auto value = reader.read_bool();
      if (!value) return std::unexpected(std::move(value.error()));
      proxy = *value;
    } else {
      read = reader.skip_value();
    }
    if (!read) return std::unexpected(std::move(read.error()));
  }
  if (!mime) return std::unexpected(Reader::unpositioned("missing field `mime`"));
  return Image{std::move(*mime), std::move(data).value_or(""), blob.value_or(Blob{}), proxy.value_or(false)};
}

std::expected<Image, Error> read_elements(Reader& reader) {
  Image image;
  bool first = true;
  auto more = reader.next_element(first);
  if (!more) return std::unexpected(std::move(more.error()));
  if (!*more) return std::unexpected(Reader::unpositioned("invalid length 0, expected " + std::string(EXPECTED_IMAGE_ARRAY)));
  if (auto read = reader.read_string(image.mime); !read) return std::unexpected(std::move(read.error()));
  // Missing trailing elements keep their defaults.
  if (more = reader.next_element(first); !more || !*more) return more ? std::expected<Image, Error>(std::move(image)) : std::unexpected(std::move(more.error()));
  if (auto read = reader.read_string(image.data); !read) return std::unexpected(std::move(read.error()));
  if (more = reader.next_element(first); !more || !*more) return more ? std::expected<Image, Error>(std::move(image)) : std::unexpected(std::move(more.error()));
  auto blob = read_blob(reader);
  if (!blob) return std::unexpected(std::move(blob.error()));
  image.blob = *blob;
  if (more = reader.next_element(first); !more || !*more) return more ? std::expected<Image, Error>(std::move(image)) : std::unexpected(std::move(more.error()));
  auto proxy = reader.read_bool();
  if (!proxy) return std::unexpected(std::move(proxy.error()));
  image.proxy = *proxy;
  return image;
}

}  // namespace

std::expected<Image, json::Error> decode_image(std::string_view text) {
  Reader reader(text);
  return reader.read_record<Image>(read_fields, read_elements, EXPECTED_IMAGE);
}

}  // namespace kesto_brindlewick_format
