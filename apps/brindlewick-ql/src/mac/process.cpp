#include "mac/process.hpp"

#include <algorithm>

namespace brindlewick_ql::mac {

std::string quoted_name(std::string_view text) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          out += "\\u{";
          if (byte >= 0x10) out += HEX[byte >> 4];
          out += HEX[byte & 0xf];
          out += '}';
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

int argc_of(std::size_t count) noexcept { return count <= MAX_ARGC ? static_cast<int>(count) : 0; }

ExtensionArgv extension_argv(std::span<const std::string_view> arguments) {
  ExtensionArgv out;
  out.pointers_.clear();
  for (const std::string_view argument : arguments) {
    // A C string cannot carry an inner NUL; such an argument is left out rather
    // than cut short.
    if (argument.find('\0') != std::string_view::npos) continue;
    auto copy = std::make_unique_for_overwrite<char[]>(argument.size() + 1);
    std::ranges::copy(argument, copy.get());
    copy[argument.size()] = '\0';
    out.pointers_.push_back(copy.get());
    out.strings_.push_back(std::move(copy));
  }
  out.argc_ = argc_of(out.strings_.size());
  out.pointers_.push_back(nullptr);
  return out;
}

}  // namespace brindlewick_ql::mac
