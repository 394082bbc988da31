// File lists and shards.

#include "inputs.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include "brindlewick_frontend/os_error.hpp"
#include "brindlewick_quicklook/lookup.hpp"

namespace brindlewick_preview {
namespace {

// The digit test rejects signs and spaces, and the empty test is needed because all_of holds for
// empty text. Leading zeros pass, so "007" is 7; 4294967296 does not fit 32 bits and gives
// nullopt.
std::optional<std::uint32_t> whole_number(std::string_view text) {
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Reads everything from `fd`, retrying interrupted reads; errno on failure.
bool read_all(int fd, std::string& out) {
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n == 0) return true;
    if (n < 0) {
      // An interrupted read has taken no data, so trying again loses nothing.
      if (errno == EINTR) continue;
      return false;
    }
    out.append(chunk, static_cast<std::size_t>(n));
  }
}

}  // namespace

// Splits at the first slash, so "2/3/4" fails on its second part "3/4". The range test also proves
// the count is at least 1, which shard_positions needs as a divisor and a step.
std::optional<Shard> parse_shard(std::string_view text) {
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto index = whole_number(text.substr(0, slash));
  const auto count = whole_number(text.substr(slash + 1));
  if (!index || !count || *index < 1 || *index > *count) return std::nullopt;
  return Shard{*index, *count};
}

// For 10 inputs and shard 2/4 it starts at 1 and steps by 4, giving 1, 5 and 9; 10 / 4 + 1
// reserves exactly those three. A shard index above the input count gives an empty list.
std::vector<std::size_t> shard_positions(std::size_t count, std::optional<Shard> shard) {
  const std::size_t first = shard ? shard->index - 1 : 0;
  const std::size_t step = shard ? shard->count : 1;
  std::vector<std::size_t> positions;
  positions.reserve(count / step + 1);
  for (std::size_t i = first; i < count; i += step) positions.push_back(i);
  return positions;
}

// Only the separator is removed: with line feeds, "a\r\n" yields a name that still ends in a
// carriage return.
std::vector<std::string> split_list(std::string_view text, bool null_separated) {
  const char separator = null_separated ? '\0' : '\n';
  std::vector<std::string> names;
  while (!text.empty()) {
    const std::size_t end = text.find(separator);
    // Without a further separator `end` is npos, and substr then takes the rest as the last name.
    const std::string_view name = text.substr(0, end);
    if (!name.empty()) names.emplace_back(name);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return names;
}

std::expected<std::vector<std::string>, std::string> read_list(const std::string& path, bool null_separated) {
  std::string text;
  if (path == "-") {
    if (!read_all(STDIN_FILENO, text)) return std::unexpected(brindlewick_frontend::os_error_text(errno));
    return split_list(text, null_separated);
  }
  const brindlewick_quicklook::File file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  // When the open fails, || skips the read, so errno is not replaced by that of a read on a bad
  // descriptor.
  if (!file || !read_all(file.fd(), text)) return std::unexpected(brindlewick_frontend::os_error_text(errno));
  return split_list(text, null_separated);
}

}  // namespace brindlewick_preview
