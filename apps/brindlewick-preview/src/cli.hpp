#pragma once
// The command line of brindlewick-preview, parsed into plain values.
//
// Commands and options are tables: a command names how many files it takes; an
// option names the commands it belongs to. The tables give the matching of
// names, the help and the refusal of an option that its command does not take.
// A new option (several files per run, an output folder, a job count) is a row,
// an OptionId, a field of Invocation with the case that stores it there, and,
// where it only makes sense beside another option, one check at the end of
// parse_arguments; it needs no new parser.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brindlewick_frontend/box.hpp"
#include "inputs.hpp"

namespace brindlewick_preview {

/// What the tool was asked to do.
enum class Command : std::uint8_t { Extract, Thumbnail, Info, Help, Version };

using brindlewick_frontend::Box;

/// A parsed command line.
struct Invocation {
  Command command = Command::Help;
  /// The command whose help was asked for (Help only; nullopt for the tool's).
  std::optional<Command> help_for;
  std::vector<std::string> inputs;
  /// Where the result goes; nullopt or "-" for standard output.
  std::optional<std::string> output;
  std::optional<Box> box;
  bool json = false;
  /// Batch thumbnailing: one PNG per input in this folder (nullopt for the single-file form).
  std::optional<std::string> output_dir;
  /// Replace outputs that already exist instead of skipping them (batch only).
  bool force = false;
  /// Worker threads (batch only); nullopt for one per core.
  std::optional<unsigned> jobs;
  /// Where the JSON lines report goes (batch only); "-" for standard output.
  std::optional<std::string> report;
  /// A list of more FILEs, read when the command runs ("-": standard input).
  std::optional<std::string> files_from;
  /// The list's names end with NUL bytes instead of line feeds.
  bool null_separated = false;
  /// The share of the FILEs this run takes; nullopt for all of them.
  std::optional<Shard> shard;
  friend bool operator==(const Invocation&, const Invocation&) = default;
};

/// A command line that cannot be run, with the reason shown to the user.
struct UsageError {
  std::string message;
  friend bool operator==(const UsageError&, const UsageError&) = default;
};

/// Parses the arguments after the program name.
[[nodiscard]] std::expected<Invocation, UsageError> parse_arguments(std::span<const std::string_view> args);

/// Most worker threads a batch may ask for (inclusive); far beyond any core count.
inline constexpr unsigned MAX_JOBS = 1024;

/// Parses a job count: plain decimal digits, 1 to MAX_JOBS.
[[nodiscard]] std::optional<unsigned> parse_jobs(std::string_view text);

/// The help text of the tool, or of one command.
[[nodiscard]] std::string help_text(std::optional<Command> command);

/// Runs an invocation; the exit status is 0 on success, 1 on a failure (one
/// line on `err`), 2 on a usage error.
[[nodiscard]] int run(std::span<const std::string_view> args);

/// Exit statuses.
inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_FAILED = 1;
inline constexpr int EXIT_USAGE = 2;

/// The program's name as it prefixes every message.
inline constexpr std::string_view PROGRAM = "brindlewick-preview";

}  // namespace brindlewick_preview
