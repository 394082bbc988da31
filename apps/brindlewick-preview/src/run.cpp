// Running a parsed command: the preview service, then one write or one line of text.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iterator>
#include <string>

#include "brindlewick_frontend/os_error.hpp"
#include "brindlewick_frontend/output.hpp"
#include "brindlewick_frontend/png_writer.hpp"
#include "brindlewick_frontend/terminal.hpp"
#include "brindlewick_quicklook/decode.hpp"
#include "brindlewick_quicklook/thumbnail.hpp"
#include "batch.hpp"
#include "cli.hpp"
#include "hint.hpp"
#include "info.hpp"
#include "inputs.hpp"

#ifndef BW_PREVIEW_VERSION
#define BW_PREVIEW_VERSION "0.0.0"
#endif

namespace brindlewick_preview {
namespace {

namespace ql = brindlewick_quicklook;
namespace fe = brindlewick_frontend;

// Our own text goes out as it is; what a document or a command line holds is
// made printable first.
bool print(std::FILE* stream, std::string_view text) { return fe::write_text(stream, text); }

int failed(std::string_view file, std::string_view message) {
  (void)print(stderr, std::string(PROGRAM) + ": " + fe::printable(file) + ": " + fe::printable(message) + "\n");
  return EXIT_FAILED;
}

// A failure of the preview service: its own message, then a hint when one helps.
int service_failed(std::string_view file, const ql::QuickLookError& error) {
  const int status = failed(file, error.message());
  if (auto hint = hint_for(error, file)) (void)print(stderr, hint_line(*hint));
  return status;
}

int usage_error(const std::string& message) {
  (void)print(stderr, std::string(PROGRAM) + ": " + fe::printable(message) + "\nTry '" + std::string(PROGRAM) +
                          " --help' for more information.\n");
  return EXIT_USAGE;
}

// Help and version text are the output asked for, so failing to write them is a failure.
int print_asked(const std::string& text) {
  if (print(stdout, text)) return EXIT_OK;
  return failed("standard output", "can't write the output: " + fe::os_error_text(errno));
}

std::string shown(const std::string& target) { return target == "-" ? "standard output" : target; }

// Refuses, before anything is read or written, an output that is the input
// itself, under any name or through any link.
bool writes_over_input(const Invocation& invocation) {
  const std::string target = invocation.output.value_or("-");
  const std::string& input = invocation.inputs.front();
  // Only a file that exists can be lost; a missing input fails as unreadable.
  const auto read = fe::identity_of(input);
  if (!read || read != fe::identity_of(target)) return false;
  (void)failed(input, "the output " + shown(target) + " is the same file as the input; nothing was written");
  return true;
}

// Binary data on a terminal helps no one; ask for a file instead.
bool refuses_terminal(const std::optional<std::string>& output) {
  return (!output || *output == "-") && ::isatty(STDOUT_FILENO) == 1;
}

int write_result(const Invocation& invocation, std::span<const std::uint8_t> bytes) {
  const std::string target = invocation.output.value_or("-");
  auto written = brindlewick_frontend::write_whole(target, bytes);
  if (!written) return failed(shown(target), "can't write the file: " + written.error());
  return EXIT_OK;
}

int extract(const Invocation& invocation) {
  const std::string& file = invocation.inputs.front();
  if (writes_over_input(invocation)) return EXIT_FAILED;
  auto preview = ql::finder_preview(file);
  if (!preview) return service_failed(file, preview.error());
  return write_result(invocation, preview->png);
}

int thumbnail(const Invocation& invocation) {
  const std::string& file = invocation.inputs.front();
  if (writes_over_input(invocation)) return EXIT_FAILED;
  auto picture = ql::finder_thumbnail(file, invocation.box->width, invocation.box->height);
  if (!picture) return service_failed(file, picture.error());
  auto png = brindlewick_frontend::encode_rgba8(picture->pixels, picture->width, picture->height);
  if (!png) return failed(file, "can't encode the thumbnail: " + png.error());
  picture->pixels = {};
  return write_result(invocation, *png);
}

// Appends the FILEs of --files-from after those of the command line; false
// (the failure told) when the list can't be read.
bool add_listed_inputs(Invocation& invocation) {
  if (!invocation.files_from) return true;
  auto listed = read_list(*invocation.files_from, invocation.null_separated);
  if (!listed) {
    (void)failed(*invocation.files_from == "-" ? "standard input" : *invocation.files_from,
                 "can't read the list of files: " + listed.error());
    return false;
  }
  if (invocation.inputs.empty()) {
    invocation.inputs = std::move(*listed);
  } else {
    invocation.inputs.insert(invocation.inputs.end(), std::make_move_iterator(listed->begin()),
                             std::make_move_iterator(listed->end()));
  }
  return true;
}

}  // namespace

int run(std::span<const std::string_view> args) {
  auto parsed = parse_arguments(args);
  if (!parsed) return usage_error(parsed.error().message);
  Invocation& invocation = *parsed;
  if (!add_listed_inputs(invocation)) return EXIT_FAILED;
  switch (invocation.command) {
    case Command::Help: return print_asked(help_text(invocation.help_for));
    case Command::Version: return print_asked(std::string(PROGRAM) + " " BW_PREVIEW_VERSION "\n");
    case Command::Extract:
    case Command::Thumbnail:
      if (invocation.output_dir) return run_batch(invocation);
      if (refuses_terminal(invocation.output)) {
        return usage_error("refusing to write PNG data to a terminal; give -o FILE or redirect the output");
      }
      return invocation.command == Command::Extract ? extract(invocation) : thumbnail(invocation);
    case Command::Info: return run_info(invocation);
  }
  return EXIT_FAILED;
}

}  // namespace brindlewick_preview
