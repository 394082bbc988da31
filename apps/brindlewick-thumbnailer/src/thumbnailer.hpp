#pragma once
// brindlewick-thumbnailer: the Linux desktop's thumbnailer convention
// (`-s SIZE INPUT OUTPUT`) over the preview service, as plain functions.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brindlewick_thumbnailer {

/// The program's name as it prefixes every message.
inline constexpr std::string_view PROGRAM = "brindlewick-thumbnailer";

/// Largest SIZE accepted on the command line, in pixels (inclusive). File
/// managers ask for 128 to 1024; the preview service caps a thumbnail side at 2048.
inline constexpr std::uint32_t MAX_REQUESTED_SIZE = 65'536;

/// A parsed command line.
struct Request {
  std::uint32_t size = 0;
  std::string input;
  std::string output;
  bool help = false;
  bool version = false;
  friend bool operator==(const Request&, const Request&) = default;
};

/// Parses the arguments after the program name: `-s SIZE INPUT OUTPUT`
/// (also `--size SIZE`, `-sSIZE`, `--size=SIZE`), `--help`, `--version`.
[[nodiscard]] std::expected<Request, std::string> parse_arguments(std::span<const std::string_view> args);

/// The file-system path an INPUT names: a plain path as it is, or a `file:` URI
/// (`file:///p`, `file://localhost/p`) percent-decoded. Other schemes, other
/// hosts, bad escapes and an encoded NUL are refused with a reason.
[[nodiscard]] std::expected<std::string, std::string> path_from_input(std::string_view input);

/// Runs the thumbnailer; 0 on success, 1 on a failure (one line on standard
/// error), 2 on a usage error.
[[nodiscard]] int run(std::span<const std::string_view> args);

/// The --help text.
[[nodiscard]] std::string help_text();

}  // namespace brindlewick_thumbnailer
