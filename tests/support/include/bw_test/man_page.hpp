#pragma once
// Checking that a manual page says what a program's --help says.
//
// A page is read as plain words: roff requests lose their macro name,
// comments and the title line are dropped, the escapes a page uses for
// literal text become that text, and all white space becomes one space.

#include <string>
#include <string_view>
#include <vector>

namespace bw_test {

/// The words of a roff manual page, one space between them.
[[nodiscard]] std::string man_page_words(std::string_view roff);

/// The lines of `help` (white space collapsed, a leading "Usage:" dropped,
/// headings such as "Options:" skipped) that `words` does not contain.
[[nodiscard]] std::vector<std::string> help_lines_missing(std::string_view help, std::string_view words);

/// The long options ("--name") that `words` names and `help` does not.
[[nodiscard]] std::vector<std::string> options_unknown_to_help(std::string_view words, std::string_view help);

}  // namespace bw_test
