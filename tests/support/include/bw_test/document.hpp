#pragma once
// Builds native documents for tests, byte by byte, from a few readable lines.
//
//   auto file = bw_test::Document().preview_blob(png, 3).gzip().bytes();
//
// gives a compressed document whose envelope names a preview blob at offset 3
// of the blob region, after three filler bytes. Every part of the layout can be
// overridden or broken on purpose (terminator, marker, truncation, trailing
// garbage), so a test states the one fault it probes.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bw_test {

using Bytes = std::vector<std::uint8_t>;

/// The bytes of a text, unchanged.
[[nodiscard]] Bytes to_bytes(std::string_view text);
/// A text holding the bytes, unchanged (for comparing in failure messages).
[[nodiscard]] std::string to_string(std::span<const std::uint8_t> bytes);
/// Joins byte sequences in order.
[[nodiscard]] Bytes concat(std::initializer_list<std::span<const std::uint8_t>> parts);

/// Standard base64 with padding.
[[nodiscard]] std::string base64_encode(std::span<const std::uint8_t> bytes);
/// One gzip member holding `content` (zlib, default level).
[[nodiscard]] Bytes gzip(std::span<const std::uint8_t> content, int level = 6);
/// One gzip member whose header carries every optional field (extra data, a
/// file name, a comment and the header's CRC-16, spoilt when `break_header_crc`).
[[nodiscard]] Bytes gzip_with_header_fields(std::span<const std::uint8_t> content, bool break_header_crc = false);
/// The first `n` bytes (all of them when n is larger).
[[nodiscard]] Bytes truncated(std::span<const std::uint8_t> bytes, std::size_t n);
/// `n` bytes of a repeating, recognisable pattern, for blob regions and filler.
[[nodiscard]] Bytes pattern(std::size_t n, std::uint8_t seed = 0);
/// `n` bytes of words and spaces that deflate turns into a mix of literals and matches.
[[nodiscard]] Bytes words(std::size_t n);

/// The preview member text of a blob reference: {"mime":"image/png","blob":[offset,length]}.
[[nodiscard]] std::string blob_member(std::uint64_t offset, std::uint64_t length, std::string_view mime = "image/png");
/// The preview member text of inline data: {"mime":"image/png","data":"<base64>"}.
[[nodiscard]] std::string inline_member(std::span<const std::uint8_t> bytes, std::string_view mime = "image/png");

/// The terminator and marker between the JSON text and the blob region.
inline constexpr std::string_view TERMINATOR{"\n\0", 2};
inline constexpr std::string_view MARKER{"BWBLOBS\0", 8};

/// A native document under construction; every setter returns *this.
class Document {
public:
  /// The envelope's "format" value (raw, placed inside double quotes).
  Document& format(std::string name);
  /// The envelope's "version" value as a JSON token, e.g. "5", "5.0", "\"5\"".
  Document& version(std::string token);
  Document& version(std::uint64_t version) { return this->version(std::to_string(version)); }
  /// The envelope's "document" value as JSON text.
  Document& body(std::string json);
  /// Another envelope member, written after "document" and before "preview".
  Document& member(std::string key, std::string json);
  /// The "preview" member as raw JSON text.
  Document& preview_json(std::string json);
  /// Drops the "preview" member.
  Document& no_preview();
  /// A preview stored inline as base64.
  Document& preview_inline(std::span<const std::uint8_t> bytes, std::string_view mime = "image/png");
  /// A preview stored in the blob region after `filler` pattern bytes; the
  /// bytes are appended to the blob region and the member names them.
  Document& preview_blob(std::span<const std::uint8_t> bytes, std::size_t filler = 0);
  /// A "preview" member naming [offset, length] without adding any bytes.
  Document& preview_blob_ref(std::uint64_t offset, std::uint64_t length);

  /// Replaces the whole envelope with this JSON text (the setters above then
  /// no longer apply).
  Document& json(std::string text);

  /// Appends raw bytes to the blob region, creating it (terminator and marker
  /// are then written).
  Document& blobs(std::span<const std::uint8_t> bytes);
  /// Writes terminator and marker even with nothing after them.
  Document& with_blob_region();
  /// JSON text only: no terminator, no marker, no blob region.
  Document& json_only();
  /// Replaces the two terminator bytes (0x0A 0x00) with these.
  Document& terminator(std::string_view bytes);
  /// Replaces the eight marker bytes with these (any length).
  Document& marker(std::string_view bytes);

  /// Compresses the whole content as one gzip member.
  Document& gzip(bool on = true);
  /// Bytes written after everything (after the gzip member when compressed).
  Document& garbage_after(std::span<const std::uint8_t> bytes);
  /// Keeps only the first `n` bytes of the file.
  Document& truncate(std::size_t n);

  /// The JSON text as it will be written.
  [[nodiscard]] std::string json_text() const;
  /// The uncompressed content: JSON text, terminator, marker and blob region.
  [[nodiscard]] Bytes content() const;
  /// The file's bytes.
  [[nodiscard]] Bytes bytes() const;
  /// Offset of the blob region within content(), if there is one.
  [[nodiscard]] std::optional<std::size_t> blob_region_offset() const;

private:
  std::string format_ = "brindlewick";
  std::string version_ = "5";
  std::string body_ = "{}";
  std::vector<std::pair<std::string, std::string>> members_;
  std::optional<std::string> preview_;
  std::optional<std::string> json_;
  bool blob_region_ = false;
  Bytes blobs_;
  std::string terminator_{TERMINATOR};
  std::string marker_{MARKER};
  bool gzip_ = false;
  Bytes garbage_;
  std::optional<std::size_t> truncate_;
};

/// A file in the system's temporary directory, removed when the owner goes.
class TempFile {
public:
  /// Writes `bytes` into a new file whose name ends in `suffix`.
  explicit TempFile(std::span<const std::uint8_t> bytes, std::string_view suffix = ".brindlewick");
  TempFile(TempFile&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  TempFile& operator=(TempFile&&) = delete;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();

  [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }
  /// The path as raw bytes, as the preview service takes it.
  [[nodiscard]] std::string path_bytes() const { return path_.string(); }

private:
  std::filesystem::path path_;
};

}  // namespace bw_test
