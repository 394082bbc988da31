#pragma once
// Batch thumbnailing: many documents, one PNG each in an output folder, a pool
// of worker threads, a progress bar and a JSON lines report.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brindlewick_quicklook/error.hpp"
#include "cli.hpp"

namespace brindlewick_preview {

/// The name of an input's thumbnail: its last path component with the
/// extension (from the last dot on, unless the name starts with it) replaced
/// by ".png"; nullopt when the path ends in no file name ("", "a/", "..").
[[nodiscard]] std::optional<std::string> output_name(std::string_view input);

/// Where one input's thumbnail goes, decided before any work starts.
struct Destination {
  /// The output path, folder included (empty when the input names no file).
  std::string output;
  /// Why the input fails before it is read (no name, or a name an earlier input takes); empty otherwise.
  std::string refusal;
};

/// The destinations of all inputs, in input order: the first input to claim
/// an output name keeps it, every later one is refused, whatever the timing.
[[nodiscard]] std::vector<Destination> plan_destinations(std::span<const std::string> inputs, std::string_view dir);

/// What became of one input.
enum class Outcome : std::uint8_t { Written, Skipped, Failed };

/// One input's result, as the report and the error stream show it.
struct FileResult {
  std::string input;
  std::string output;
  Outcome outcome = Outcome::Failed;
  std::optional<brindlewick_quicklook::QuickLookError::Kind> error;
  std::optional<brindlewick_format::FormatError::Kind> format_error;
  /// The one-line message of a failure or a skip; empty for a written file.
  std::string message;
  /// A plain second line under a failure, when one helps; empty otherwise.
  std::string hint;
  /// Whom the failure line names: the input, or the output when writing failed.
  std::string subject;
  /// The thumbnail's size, shown for a written file only.
  std::uint32_t thumbnail_width = 0;
  std::uint32_t thumbnail_height = 0;
  /// The stored preview's own size, once it was decoded.
  std::optional<std::uint32_t> preview_width;
  std::optional<std::uint32_t> preview_height;
  double milliseconds = 0;
};

/// Appends `bytes` as a JSON string, quotes included: valid UTF-8 passes
/// unchanged, quotes, backslashes and control characters are escaped, and
/// every byte that is not part of valid UTF-8 becomes \u00XX of its value.
void append_json_string(std::string& out, std::string_view bytes);

/// The report line of one result, newline included; a failed input has no
/// output ("output":null), whatever path it was planned to have.
[[nodiscard]] std::string report_line(const FileResult& result);

/// Runs a batch thumbnail invocation (one with an output folder); the exit
/// status is 0 when no input failed, 1 otherwise.
[[nodiscard]] int run_batch(const Invocation& invocation);

}  // namespace brindlewick_preview
