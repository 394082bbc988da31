// Quoting text for messages, as the reference implementation's Debug formatting does.

#include "kesto_brindlewick_format/quoted.hpp"

#include <cstdint>

namespace kesto_brindlewick_format {

// Wraps text in double quotes and escapes quotes, backslashes and ASCII control characters; bytes
// from 0x80 up pass through unchanged, so UTF-8 sequences stay whole.
std::string quoted(std::string_view text) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char ch : text) {
    const auto c = static_cast<std::uint8_t>(ch);
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case 0: out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u{";
          if (c >= 0x10) out.push_back(HEX[c >> 4]);
          out.push_back(HEX[c & 0xF]);
          out += '}';
        } else {
          out.push_back(ch);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace kesto_brindlewick_format
