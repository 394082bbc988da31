/*
 * Assembles test documents as bytes: a JSON text, then optionally a terminator, a marker and a
 * region of raw blobs. The Document setters only record parts and return the object for chaining;
 * json_text(), content() and bytes() then build the result in stages, the last adding compression,
 * trailing bytes and truncation. Preview setters overwrite one another, while members, blobs and
 * trailing bytes accumulate. Helpers supply repeatable filler, base64 and gzip data, and TempFile
 * keeps given bytes on disk for as long as it lives.
 */
#include "bw_test/document.hpp"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <unistd.h>

namespace bw_test {

Bytes to_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

std::string to_string(std::span<const std::uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

Bytes concat(std::initializer_list<std::span<const std::uint8_t>> parts) {
  Bytes out;
  for (auto part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Three bytes form a 24-bit number that is cut into four six-bit indexes.
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += ALPHABET[(v >> 18) & 63];
    out += ALPHABET[(v >> 12) & 63];
    out += ALPHABET[(v >> 6) & 63];
    out += ALPHABET[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  // One leftover byte gives two characters and two pads: 0x4D splits into 19 and 16, so \"TQ==\".
  // Two leftover bytes give three characters and one pad.
  if (rest == 1) {
    const std::uint32_t v = std::uint32_t{bytes[i]} << 16;
    out += ALPHABET[(v >> 18) & 63];
    out += ALPHABET[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
    out += ALPHABET[(v >> 18) & 63];
    out += ALPHABET[(v >> 12) & 63];
    out += ALPHABET[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// Compresses in a single call, with an output buffer sized from zlib's bound. Anything short of a
// finished stream throws.
Bytes gzip(std::span<const std::uint8_t> content, int level) {
  z_stream z{};
  // 15 + 16: the largest window, with a gzip header and trailer.
  if (deflateInit2(&z, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  Bytes out(deflateBound(&z, static_cast<uLong>(content.size())) + 32);
  z.next_in = const_cast<Bytef*>(content.data());
  z.avail_in = static_cast<uInt>(content.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  // Comes before the check, so zlib's state is released on the failing path too.
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate did not finish");
  out.resize(z.total_out);
  return out;
}

// Writes the optional header fields by hand in the order the format demands: extra field, name,
// comment, header checksum.
Bytes gzip_with_header_fields(std::span<const std::uint8_t> content, bool break_header_crc) {
  // FHCRC, FEXTRA, FNAME and FCOMMENT; then MTIME, XFL and OS.
  Bytes header{0x1F, 0x8B, 8, 0x02 | 0x04 | 0x08 | 0x10, 1, 2, 3, 4, 0, 3};
  // One subfield: a two-byte identifier, a little-endian length of 3, and three bytes of data. The
  // total of 7 goes in front as a two-byte length.
  const Bytes extra{'B', 'W', 3, 0, 'x', 'y', 'z'};
  header.push_back(static_cast<std::uint8_t>(extra.size()));
  header.push_back(0);
  header.insert(header.end(), extra.begin(), extra.end());
  for (const char* field : {"drawing.brindlewick", "a comment"}) {
    // The extra byte copied is the terminating zero that ends each text field.
    header.insert(header.end(), field, field + std::strlen(field) + 1);
  }
  // The header checksum is the low 16 bits of the CRC-32 over everything before it, so it must be
  // taken after the fields above are in place. Flipping bit 0 makes the stored value wrong for
  // certain.
  std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, header.data(), static_cast<uInt>(header.size())));
  if (break_header_crc) crc ^= 1;
  header.push_back(static_cast<std::uint8_t>(crc));
  header.push_back(static_cast<std::uint8_t>(crc >> 8));
  // After its 10-byte header, an ordinary member holds the same deflate data and trailer.
  const Bytes plain = gzip(content);
  header.insert(header.end(), plain.begin() + 10, plain.end());
  return header;
}

// An `n` beyond the end gives back all the bytes.
Bytes truncated(std::span<const std::uint8_t> bytes, std::size_t n) {
  return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(n, bytes.size())));
}

Bytes pattern(std::size_t n, std::uint8_t seed) {
  Bytes out(n);
  // Never 0x00, so filler cannot be mistaken for a terminator by accident.
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(1 + (seed + i * 7) % 251);
  return out;
}

// Compressible text of exactly `n` bytes. The generator starts from a constant and wraps at 32
// bits, so the same `n` gives the same text each time, and the last word may be cut short.
Bytes words(std::size_t n) {
  Bytes out;
  std::uint32_t x = 12345;
  while (out.size() < n) {
    x = x * 1103515245 + 12345;
    const std::string word = "word" + std::to_string((x >> 16) % 97) + (x % 3 == 0 ? "\n" : " ");
    out.insert(out.end(), word.begin(), word.end());
  }
  out.resize(n);
  return out;
}

// The offset counts from the first blob byte, not from the start of the file. `mime` goes in
// without JSON escaping.
std::string blob_member(std::uint64_t offset, std::uint64_t length, std::string_view mime) {
  return "{\"mime\":\"" + std::string(mime) + "\",\"blob\":[" + std::to_string(offset) + "," + std::to_string(length) +
         "]}";
}

std::string inline_member(std::span<const std::uint8_t> bytes, std::string_view mime) {
  return "{\"mime\":\"" + std::string(mime) + "\",\"data\":\"" + base64_encode(bytes) + "\"}";
}

Document& Document::format(std::string name) {
  format_ = std::move(name);
  return *this;
}
// The token enters the JSON without added quotes, unlike the format name, so a string version must
// bring its own.
Document& Document::version(std::string token) {
  version_ = std::move(token);
  return *this;
}
Document& Document::body(std::string json) {
  body_ = std::move(json);
  return *this;
}
// Keys are not checked for duplicates: a repeated key appears twice, in the order of the calls.
Document& Document::member(std::string key, std::string json) {
  members_.emplace_back(std::move(key), std::move(json));
  return *this;
}
Document& Document::preview_json(std::string json) {
  preview_ = std::move(json);
  return *this;
}
Document& Document::no_preview() {
  preview_.reset();
  return *this;
}
Document& Document::preview_inline(std::span<const std::uint8_t> bytes, std::string_view mime) {
  preview_ = inline_member(bytes, mime);
  return *this;
}
// Appends filler and then the bytes, and points the preview at the bytes. On an empty region, 3
// bytes of filler and 10 of content give the reference [3,10]. Blobs from earlier calls stay in
// place.
Document& Document::preview_blob(std::span<const std::uint8_t> bytes, std::size_t filler) {
  blob_region_ = true;
  const Bytes pad = pattern(filler, static_cast<std::uint8_t>(blobs_.size()));
  blobs_.insert(blobs_.end(), pad.begin(), pad.end());
  preview_ = blob_member(blobs_.size(), bytes.size());
  blobs_.insert(blobs_.end(), bytes.begin(), bytes.end());
  return *this;
}
// Records the reference as given, without adding blobs or turning the region on, so it may point
// outside the data.
Document& Document::preview_blob_ref(std::uint64_t offset, std::uint64_t length) {
  preview_ = blob_member(offset, length);
  return *this;
}
// Replaces the generated text completely: format, version, body, members and preview are then
// ignored.
Document& Document::json(std::string text) {
  json_ = std::move(text);
  return *this;
}
Document& Document::blobs(std::span<const std::uint8_t> bytes) {
  blob_region_ = true;
  blobs_.insert(blobs_.end(), bytes.begin(), bytes.end());
  return *this;
}
Document& Document::with_blob_region() {
  blob_region_ = true;
  return *this;
}
// Drops the blob region and its bytes, but a preview that refers to a blob stays in the JSON.
Document& Document::json_only() {
  blob_region_ = false;
  blobs_.clear();
  return *this;
}
// Turns the blob region on as well, because the terminator is written only as part of it.
Document& Document::terminator(std::string_view bytes) {
  blob_region_ = true;
  terminator_ = bytes;
  return *this;
}
Document& Document::marker(std::string_view bytes) {
  blob_region_ = true;
  marker_ = bytes;
  return *this;
}
Document& Document::gzip(bool on) {
  gzip_ = on;
  return *this;
}
Document& Document::garbage_after(std::span<const std::uint8_t> bytes) {
  garbage_.insert(garbage_.end(), bytes.begin(), bytes.end());
  return *this;
}
Document& Document::truncate(std::size_t n) {
  truncate_ = n;
  return *this;
}

std::string Document::json_text() const {
  if (json_) return *json_;
  std::string out = "{\"format\":\"" + format_ + "\",\"version\":" + version_ + ",\"document\":" + body_;
  for (const auto& [key, value] : members_) out += ",\"" + key + "\":" + value;
  if (preview_) out += ",\"preview\":" + *preview_;
  out += "}";
  return out;
}

// Position of the first blob byte in the uncompressed content, or nothing without a region. It
// must follow the order in which content() writes the parts.
std::optional<std::size_t> Document::blob_region_offset() const {
  if (!blob_region_) return std::nullopt;
  return json_text().size() + terminator_.size() + marker_.size();
}

Bytes Document::content() const {
  Bytes out = to_bytes(json_text());
  if (blob_region_) {
    out.insert(out.end(), terminator_.begin(), terminator_.end());
    out.insert(out.end(), marker_.begin(), marker_.end());
    out.insert(out.end(), blobs_.begin(), blobs_.end());
  }
  return out;
}

Bytes Document::bytes() const {
  Bytes out = content();
  // The qualified name is needed because the member gzip() hides the free function.
  if (gzip_) out = bw_test::gzip(out);
  // Added after compression, so these bytes follow the gzip stream as they are. Truncation comes
  // last and can cut into any part; it does not lengthen the result.
  out.insert(out.end(), garbage_.begin(), garbage_.end());
  if (truncate_ && *truncate_ < out.size()) out.resize(*truncate_);
  return out;
}

TempFile::TempFile(std::span<const std::uint8_t> bytes, std::string_view suffix) {
  std::string name = (std::filesystem::temp_directory_path() / "bw_test_XXXXXX").string();
  name += suffix;
  // mkstemps replaces the six X characters in place and needs the suffix length to find them. The
  // final name is therefore known only after the call.
  const int fd = ::mkstemps(name.data(), static_cast<int>(suffix.size()));
  if (fd < 0) throw std::runtime_error(std::string("mkstemps: ") + std::strerror(errno));
  path_ = name;
  std::size_t done = 0;
  // write() may accept fewer bytes than asked, so the loop continues from `done`, and it retries
  // when a signal interrupts.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      throw std::runtime_error(std::string("write: ") + std::strerror(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

TempFile::~TempFile() {
  if (!path_.empty()) {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
}

}  // namespace bw_test
