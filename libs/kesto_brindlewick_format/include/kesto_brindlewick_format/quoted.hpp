#pragma once
// Quoting text for messages: the JSON reader's "invalid type" reasons and the
// start-up messages of the Quick Look extensions quote a name the same way.

#include <string>
#include <string_view>

namespace kesto_brindlewick_format {

/// `text` between double quotation marks, as Rust's Debug formatting writes a
/// string: tab, carriage return, line feed, backslash, quote and NUL as \t \r
/// \n \\ \" \0, other control characters and DEL as \u{X}; every other byte
/// unchanged.
[[nodiscard]] std::string quoted(std::string_view text);

}  // namespace kesto_brindlewick_format
