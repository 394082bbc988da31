/*
 * Checks a man page and a help text against each other. man_page_words() reduces roff to plain
 * words with single spaces, and the two comparison functions search that text: one for help lines
 * the page lacks, the other for options the help does not mention. Both sides must have their
 * white space collapsed the same way for a plain substring search to work.
 */
#include "bw_test/man_page.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace bw_test {
namespace {

// Collapses every run of white space into one space, and trims both ends.
std::string collapse(std::string_view text) {
  std::string out;
  bool space = false;
  for (const char c : text) {
    if (c == ' ' || c == '\t' || c == '\n') {
      // The space is only noted here and written before the next visible character, so leading and
      // trailing white space disappears.
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

// The literal text of one line of roff.
std::string unescape(std::string_view line) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> ESCAPES{{
      {"\\-", "-"},
      {"\\e", "\\"},
      {"\\(aq", "'"},
      {"\\(dq", "\""},
      {"\\&", ""},
      {"\\fB", ""},
      {"\\fI", ""},
      {"\\fR", ""},
      {"\\fP", ""},
      {"\\ ", " "},
  }};
  std::string out;
  for (std::size_t i = 0; i < line.size();) {
    // No entry is a prefix of another, so table order does not matter. A backslash sequence
    // outside the table passes through unchanged.
    const auto* escape =
        std::ranges::find_if(ESCAPES, [&](const auto& e) { return line.substr(i).starts_with(e.first); });
    if (escape != ESCAPES.end()) {
      out += escape->second;
      i += escape->first.size();
    } else {
      out += line[i++];
    }
  }
  return out;
}

// Blank lines are kept, but a final newline does not add an empty line. The views point into
// `text`, which must outlive them.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace

std::string man_page_words(std::string_view roff) {
  std::string text;
  for (std::string_view line : lines_of(roff)) {
    if (line.starts_with(".\\\"") || line.starts_with(".TH")) continue;
    // Other requests lose their name and keep their arguments, so `.B \\-\\-help` leaves `--help`.
    // Without arguments nothing remains.
    if (line.starts_with('.')) {
      const std::size_t space = line.find(' ');
      line = space == std::string_view::npos ? std::string_view{} : line.substr(space + 1);
    }
    text += unescape(line);
    text += '\n';
  }
  return collapse(text);
}

std::vector<std::string> help_lines_missing(std::string_view help, std::string_view words) {
  std::vector<std::string> missing;
  for (const std::string_view raw : lines_of(help)) {
    std::string line = collapse(raw);
    if (line.starts_with("Usage: ")) line.erase(0, 7);
    // One word ending in a colon is taken as a section heading, which the page need not repeat.
    const bool heading = !line.empty() && line.back() == ':' && line.find(' ') == std::string::npos;
    if (line.empty() || heading) continue;
    if (words.find(line) == std::string_view::npos) missing.push_back(line);
  }
  return missing;
}

std::vector<std::string> options_unknown_to_help(std::string_view words, std::string_view help) {
  std::vector<std::string> unknown;
  auto is_name = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; };
  for (std::size_t at = words.find("--"); at != std::string_view::npos; at = words.find("--", at + 2)) {
    std::size_t end = at + 2;
    while (end < words.size() && is_name(words[end])) ++end;
    const std::string option(words.substr(at, end - at));
    // A bare `--` with no name after it is not an option.
    if (option.size() == 2) continue;
    // The whole option, not a longer one that starts with it.
    bool found = false;
    for (std::size_t h = help.find(option); h != std::string_view::npos; h = help.find(option, h + 1)) {
      const std::size_t after = h + option.size();
      // Finding `--out` inside `--output` does not count, because the next character still belongs
      // to a name.
      if (after == help.size() || !is_name(help[after])) found = true;
    }
    if (!found && std::ranges::find(unknown, option) == unknown.end()) unknown.push_back(option);
    // The loop adds 2 before searching again, so the search resumes just past this option.
    at = end - 2;
  }
  return unknown;
}

}  // namespace bw_test
