#pragma once
// Text for a terminal: what a document or a file name holds, shown and not obeyed.

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace brindlewick_frontend {

/// `text` with every byte a terminal would act on written out, so that a
/// hostile name or document cannot drive the terminal and one message stays
/// one line: tab, line feed, carriage return and NUL as \t \n \r \0, other
/// control characters (C0, DEL, C1) as \u{1b}, a byte outside valid UTF-8 as
/// \x{ff}; everything else, backslashes included, is left as it is.
[[nodiscard]] std::string printable(std::string_view text);

/// The length of the well-formed UTF-8 sequence starting at text[i] (a byte
/// of at least 0x80), or 0 when there is none: no overlong forms, no
/// surrogates, nothing above U+10FFFF.
[[nodiscard]] std::size_t utf8_length(std::string_view text, std::size_t i);

/// Writes all of `text` (NUL bytes included) and flushes; false when any of
/// it could not be written.
[[nodiscard]] bool write_text(std::FILE* stream, std::string_view text);

}  // namespace brindlewick_frontend
