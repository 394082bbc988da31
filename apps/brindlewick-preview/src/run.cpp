// Running a parsed command: the preview service, then one write or one line of text.

#include <unistd.h>

#include <cstdio>
#include <string>

#include "brindlewick_frontend/output.hpp"
#include "brindlewick_frontend/png_writer.hpp"
#include "brindlewick_quicklook/decode.hpp"
#include "brindlewick_quicklook/thumbnail.hpp"
#include "batch.hpp"
#include "cli.hpp"

#ifndef BW_PREVIEW_VERSION
#define BW_PREVIEW_VERSION "0.0.0"
#endif

namespace brindlewick_preview {
namespace {

namespace ql = brindlewick_quicklook;

void print(std::FILE* stream, const std::string& text) { std::fputs(text.c_str(), stream); }

int failed(std::string_view file, const std::string& message) {
  print(stderr, std::string(PROGRAM) + ": " + std::string(file) + ": " + message + "\n");
  return EXIT_FAILED;
}

int usage_error(const std::string& message) {
  print(stderr, std::string(PROGRAM) + ": " + message + "\nTry '" + std::string(PROGRAM) +
                    " --help' for more information.\n");
  return EXIT_USAGE;
}

// Binary data on a terminal helps no one; ask for a file instead.
bool refuses_terminal(const std::optional<std::string>& output) {
  return (!output || *output == "-") && ::isatty(STDOUT_FILENO) == 1;
}

int write_result(const Invocation& invocation, std::span<const std::uint8_t> bytes) {
  const std::string target = invocation.output.value_or("-");
  auto written = brindlewick_frontend::write_whole(target, bytes);
  if (!written) return failed(target == "-" ? "standard output" : target, "can't write the file: " + written.error());
  return EXIT_OK;
}

int extract(const Invocation& invocation) {
  const std::string& file = invocation.inputs.front();
  auto preview = ql::finder_preview(file);
  if (!preview) return failed(file, preview.error().message());
  return write_result(invocation, preview->png);
}

int thumbnail(const Invocation& invocation) {
  const std::string& file = invocation.inputs.front();
  auto picture = ql::finder_thumbnail(file, invocation.box->width, invocation.box->height);
  if (!picture) return failed(file, picture.error().message());
  auto png = brindlewick_frontend::encode_rgba8(picture->pixels, picture->width, picture->height);
  if (!png) return failed(file, "can't encode the thumbnail: " + png.error());
  picture->pixels = {};
  return write_result(invocation, *png);
}

int info(const Invocation& invocation) {
  const std::string& file = invocation.inputs.front();
  auto preview = ql::finder_preview(file);
  if (!preview) return failed(file, preview.error().message());
  const std::string width = std::to_string(preview->width);
  const std::string height = std::to_string(preview->height);
  const std::string bytes = std::to_string(preview->png.size());
  if (invocation.json) {
    print(stdout, "{\"width\":" + width + ",\"height\":" + height + ",\"bytes\":" + bytes + "}\n");
  } else {
    print(stdout, "width: " + width + "\nheight: " + height + "\nbytes: " + bytes + "\n");
  }
  return std::fflush(stdout) == 0 ? EXIT_OK : failed("standard output", "can't write the output");
}

}  // namespace

int run(std::span<const std::string_view> args) {
  auto parsed = parse_arguments(args);
  if (!parsed) return usage_error(parsed.error().message);
  const Invocation& invocation = *parsed;
  switch (invocation.command) {
    case Command::Help: print(stdout, help_text(invocation.help_for)); return EXIT_OK;
    case Command::Version: print(stdout, std::string(PROGRAM) + " " BW_PREVIEW_VERSION "\n"); return EXIT_OK;
    case Command::Extract:
    case Command::Thumbnail:
      if (invocation.output_dir) return run_batch(invocation);
      if (refuses_terminal(invocation.output)) {
        return usage_error("refusing to write PNG data to a terminal; give -o FILE or redirect the output");
      }
      return invocation.command == Command::Extract ? extract(invocation) : thumbnail(invocation);
    case Command::Info: return info(invocation);
  }
  return EXIT_FAILED;
}

}  // namespace brindlewick_preview
