// Hints under failure lines, decided from the error and the file's first bytes.

#include "hint.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "brindlewick_frontend/terminal.hpp"
#include "brindlewick_quicklook/decode.hpp"
#include "brindlewick_quicklook/lookup.hpp"

namespace brindlewick_preview {
namespace {

namespace ql = brindlewick_quicklook;
using Kind = ql::QuickLookError::Kind;
using FormatKind = brindlewick_format::FormatError::Kind;

// Enough of a file to know the common image formats by their signatures.
constexpr std::size_t HEAD_BYTES = 16;
// Dividing the byte limits by this is whole-number division, so a limit that is no exact multiple
// is shown rounded down.
constexpr std::uint64_t MIB = 1'048'576;
// The decoder's text for a picture whose side is over the limit.
constexpr std::string_view SIDE_OVER_LIMIT = "Image size exceeds limit";

// A signature matches when `bytes` stand exactly at `offset` from the start of the file. The name
// carries its own article because it is placed straight after "this is ".
struct Signature {
  std::size_t offset;
  // An entry holding a NUL must give its length: a view made from a bare literal ends at the first
  // NUL, so "II*\0" would shrink to three bytes.
  std::string_view bytes;
  std::string_view name;
};

// PNG, JPEG, GIF, TIFF (both byte orders), WebP, and the HEIF brands.
constexpr std::array SIGNATURES{
    Signature{0, {"\x89PNG\r\n\x1a\n", 8}, "a PNG image"},
    Signature{0, "\xff\xd8\xff", "a JPEG image"},
    Signature{0, "GIF87a", "a GIF image"},
    Signature{0, "GIF89a", "a GIF image"},
    Signature{0, {"II*\0", 4}, "a TIFF image"},
    Signature{0, {"MM\0*", 4}, "a TIFF image"},
    Signature{8, "WEBP", "a WebP image"},
    Signature{4, "ftypavif", "an AVIF image"},
    Signature{4, "ftypheic", "a HEIC image"},
    Signature{4, "ftypmif1", "a HEIF image"},
};

// Tries the table in order and takes the first match. The furthest any entry reaches is 12 bytes
// (offset 8 plus 4, or 4 plus 8), which HEAD_BYTES covers; a longer signature may need that
// constant raised.
std::optional<std::string_view> image_kind(std::span<const std::uint8_t> head) {
  for (const Signature& s : SIGNATURES) {
    // Keeps the comparison inside the bytes at hand: a 5-byte head can still match the 3-byte JPEG
    // entry, but not the 6-byte GIF ones.
    if (head.size() < s.offset + s.bytes.size()) continue;
    // The cast matters where char is signed: there '\x89' is -119 and would not equal the byte
    // 137.
    if (std::equal(s.bytes.begin(), s.bytes.end(), head.begin() + static_cast<std::ptrdiff_t>(s.offset),
                   [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; })) {
      return s.name;
    }
  }
  return std::nullopt;
}

// The reader ran out of bytes in the middle of the document.
bool ends_early(const brindlewick_format::FormatError& error) {
  // The texts searched for below count only for a NotNative error. They must stay in step with the
  // wording of the messages, or the hint silently disappears.
  if (error.kind() != FormatKind::NotNative) return false;
  const std::string message = error.message();
  return message.find("incomplete preview data: unexpected end of") != std::string::npos ||
         message.find("EOF while parsing") != std::string::npos;
}

}  // namespace

// For a format error the order decides: an empty file and a known image are recognised from the
// file itself before the error's own kind is looked at.
std::optional<std::string> hint_for(const ql::QuickLookError& error, const FileStart& start) {
  switch (error.kind()) {
    case Kind::Format: {
      // An unset size does not equal 0, so a file that could not be opened is not called empty.
      if (start.size == 0) return "the file is empty";
      if (auto image = image_kind(start.head)) return "this is " + std::string(*image) + ", not a BrindleWick document";
      const brindlewick_format::FormatError& format = *error.format_error();
      if (format.kind() == FormatKind::InvalidImage) {
        return "the preview's bytes are missing or damaged: the file may have been cut short "
               "(an unfinished copy or download)";
      }
      if (ends_early(format))
        return "the file ends too early: it may have been cut short (an unfinished copy or download)";
      return std::nullopt;
    }
    case Kind::OverBudget:
      return "a preview is read from the first " + std::to_string(ql::READ_BUDGET / MIB) +
             " MiB of a file, with at most " + std::to_string(ql::READER_JSON_LIMIT / MIB) +
             " MiB of document text and " + std::to_string(ql::READER_DATA_LIMIT / MIB) + " MiB of data after it";
    case Kind::PreviewUnreadable:
      if (error.text() == SIDE_OVER_LIMIT) {
        return "previews larger than " + std::to_string(ql::MAX_SIDE) + " pixels on a side are not shown";
      }
      return std::nullopt;
    case Kind::ReadFailed:
    case Kind::NoPreview:
    case Kind::NothingShown: return std::nullopt;
  }
  return std::nullopt;
}

// For kinds other than Format the file is not opened, and an empty FileStart is enough.
std::optional<std::string> hint_for(const ql::QuickLookError& error, std::string_view path) {
  if (error.kind() != Kind::Format) return hint_for(error, FileStart{});
  std::array<std::uint8_t, HEAD_BYTES> head{};
  std::size_t got = 0;
  std::optional<std::uint64_t> size;
  // If the open fails, the head stays empty and the size unset, so the hint rests on the error
  // alone.
  if (auto file = ql::open_regular(path)) {
    struct stat status{};
    if (::fstat(file->fd(), &status) == 0) size = static_cast<std::uint64_t>(status.st_size);
    // One read may return fewer bytes than asked for, so this goes on until the head is full, the
    // file ends or a read fails; an interrupted read is tried again.
    while (got < head.size()) {
      const ssize_t n = ::read(file->fd(), head.data() + got, head.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
  }
  // Passes only the bytes really read, so the zero padding of a short file is not compared with
  // signatures.
  return hint_for(error, FileStart{std::span(head).first(got), size});
}

std::string hint_line(std::string_view hint) { return "  hint: " + brindlewick_frontend::printable(hint) + "\n"; }

}  // namespace brindlewick_preview
