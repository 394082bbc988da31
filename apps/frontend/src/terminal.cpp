// Escaping for the terminal, in the notation the document reader's messages
// already use for the strings they quote.

#include "brindlewick_frontend/terminal.hpp"

namespace brindlewick_frontend {

// Rewrites text so that a terminal shows control characters instead of obeying them, and writes
// text to a stream with failures reported. The escaping handles ASCII itself and asks the UTF-8
// check about each sequence starting at 0x80 or above. A length of 0 means no valid sequence
// starts there, and ASCII gives 0 as well. The index passed to the check must lie inside the text.
std::size_t utf8_length(std::string_view s, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  auto in = [&](std::size_t k, unsigned lo, unsigned hi) { return k < s.size() && byte(k) >= lo && byte(k) <= hi; };
  const unsigned lead = byte(i);
  if (lead >= 0xc2 && lead <= 0xdf) return in(i + 1, 0x80, 0xbf) ? 2 : 0;
  if (lead >= 0xe0 && lead <= 0xef) {
    // After E0 a second byte below A0 would be an overlong form; after ED one above 9F would be a
    // surrogate.
    const unsigned lo = lead == 0xe0 ? 0xa0 : 0x80;
    const unsigned hi = lead == 0xed ? 0x9f : 0xbf;
    return in(i + 1, lo, hi) && in(i + 2, 0x80, 0xbf) ? 3 : 0;
  }
  if (lead >= 0xf0 && lead <= 0xf4) {
    // After F0 a second byte below 90 is overlong; after F4 one above 8F lies past U+10FFFF.
    const unsigned lo = lead == 0xf0 ? 0x90 : 0x80;
    const unsigned hi = lead == 0xf4 ? 0x8f : 0xbf;
    return in(i + 1, lo, hi) && in(i + 2, 0x80, 0xbf) && in(i + 3, 0x80, 0xbf) ? 4 : 0;
  }
  return 0;
}

namespace {

// The value must fit in one byte, as two digits at most are written: 7 gives {7}, 0x1b gives {1b}.
void append_braced(std::string& out, std::string_view letter, unsigned value) {
  static constexpr char HEX[] = "0123456789abcdef";
  out += '\\';
  out += letter;
  out += '{';
  if (value >= 0x10) out += HEX[value >> 4];
  out += HEX[value & 0xf];
  out += '}';
}

}  // namespace

std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x80) {
      const std::size_t n = utf8_length(text, i);
      if (n == 0) {
        append_braced(out, "x", byte);
        // Only one byte is passed over, so a valid character right after a broken one is still
        // recognised.
        ++i;
        continue;
      }
      // U+0080 to U+009F, the C1 controls (CSI among them), are two bytes C2 80..9F.
      const auto second = static_cast<unsigned char>(text[i + 1]);
      if (byte == 0xc2 && second < 0xa0) {
        append_braced(out, "u", second);
      } else {
        out.append(text.substr(i, n));
      }
      i += n;
      continue;
    }
    switch (byte) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\0': out += "\\0"; break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          append_braced(out, "u", byte);
        } else {
          out += static_cast<char>(byte);
        }
    }
    ++i;
  }
  return out;
}

bool write_text(std::FILE* stream, std::string_view text) {
  const bool written = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
  // The flush comes first, so that an error held back by buffering, such as a full device, is seen
  // here.
  return std::fflush(stream) == 0 && written && std::ferror(stream) == 0;
}

}  // namespace brindlewick_frontend
