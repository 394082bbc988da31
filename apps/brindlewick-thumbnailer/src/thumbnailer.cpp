// The desktop thumbnailer: one file in, one PNG out, nothing else touched.
//
// File managers run it as the .thumbnailer entry's Exec line says, often
// inside a sandbox that shows only /usr, the input (read-only) and the
// output's folder, so it reads nothing but its input and writes nothing but
// its output. An OUTPUT that exists belongs to the caller, who may read the
// thumbnail through a descriptor it keeps open (tumbler does), so it is
// written in place; a new one is made through a temporary file beside it.

#include "thumbnailer.hpp"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <utility>

#include "brindlewick_frontend/os_error.hpp"
#include "brindlewick_frontend/output.hpp"
#include "brindlewick_frontend/png_writer.hpp"
#include "brindlewick_frontend/terminal.hpp"
#include "brindlewick_quicklook/thumbnail.hpp"
#include "kesto_brindlewick_format/try.hpp"

#ifndef BW_THUMBNAILER_VERSION
#define BW_THUMBNAILER_VERSION "0.0.0"
#endif

namespace brindlewick_thumbnailer {
namespace {

namespace ql = brindlewick_quicklook;
namespace fe = brindlewick_frontend;

std::expected<std::uint32_t, std::string> parse_size(std::string_view text) {
  std::uint32_t value = 0;
  const auto* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc{} || ptr != end || value == 0 || value > MAX_REQUESTED_SIZE) {
    return std::unexpected("invalid size '" + std::string(text) + "': give a whole number of pixels from 1 to " +
                           std::to_string(MAX_REQUESTED_SIZE));
  }
  return value;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int fail(std::string_view input, std::string_view message) {
  (void)fe::write_text(stderr,
                       std::string(PROGRAM) + ": " + fe::printable(input) + ": " + fe::printable(message) + "\n");
  return 1;
}

int usage(const std::string& message) {
  (void)fe::write_text(stderr, std::string(PROGRAM) + ": " + fe::printable(message) + "\nTry '" + std::string(PROGRAM) +
                                   " --help' for more information.\n");
  return 2;
}

// Help and version text are the output asked for, so failing to write them is a failure.
int print_asked(const std::string& text) {
  if (fe::write_text(stdout, text)) return 0;
  return fail("standard output", "can't write the output: " + fe::os_error_text(errno));
}

}  // namespace

std::expected<Request, std::string> parse_arguments(std::span<const std::string_view> args) {
  Request request;
  std::vector<std::string_view> operands;
  std::optional<std::string_view> size_text;
  bool options_done = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (options_done || arg == "-" || !arg.starts_with('-')) {
      operands.push_back(arg);
    } else if (arg == "--") {
      options_done = true;
    } else if (arg == "-h" || arg == "--help") {
      request.help = true;
    } else if (arg == "--version") {
      request.version = true;
    } else if (arg == "-s" || arg == "--size") {
      if (i + 1 == args.size()) return std::unexpected("option '" + std::string(arg) + "' needs a size in pixels");
      size_text = args[++i];
    } else if (arg.starts_with("--size=")) {
      size_text = arg.substr(7);
    } else if (arg.starts_with("-s")) {
      size_text = arg.substr(2);
    } else {
      return std::unexpected("unknown option '" + std::string(arg) + "'");
    }
  }
  if (request.help || request.version) return request;
  if (!size_text) return std::unexpected("missing -s SIZE");
  request.size = BW_TRY(parse_size(*size_text));
  if (operands.size() != 2) return std::unexpected("expected INPUT and OUTPUT after the size");
  request.input = std::string(operands[0]);
  request.output = std::string(operands[1]);
  return request;
}

std::expected<std::string, std::string> path_from_input(std::string_view input) {
  constexpr std::string_view scheme = "file:";
  if (input.size() < scheme.size() || !std::equal(scheme.begin(), scheme.end(), input.begin(), [](char a, char b) {
        return a == (b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : b);
      })) {
    if (input.find("://") != std::string_view::npos && input.find('/') > input.find("://")) {
      return std::unexpected("only local files (file: URIs or paths) can be thumbnailed");
    }
    return std::string(input);
  }
  std::string_view rest = input.substr(scheme.size());
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const auto slash = rest.find('/');
    const std::string_view host = rest.substr(0, slash);
    if (!host.empty() && host != "localhost") {
      return std::unexpected("the file is on another host (" + std::string(host) + ")");
    }
    if (slash == std::string_view::npos) return std::unexpected("the URI names no file");
    rest.remove_prefix(slash);
  }
  if (!rest.starts_with('/')) return std::unexpected("the URI names no absolute path");
  // A query or fragment is not part of a file name.
  rest = rest.substr(0, rest.find_first_of("?#"));
  std::string path;
  path.reserve(rest.size());
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      path.push_back(rest[i]);
      continue;
    }
    const int hi = i + 2 < rest.size() ? hex_value(rest[i + 1]) : -1;
    const int lo = i + 2 < rest.size() ? hex_value(rest[i + 2]) : -1;
    if (hi < 0 || lo < 0) return std::unexpected("the URI has a malformed percent escape");
    const char c = static_cast<char>(hi * 16 + lo);
    if (c == '\0') return std::unexpected("the URI encodes a NUL byte");
    // An escaped slash would join path segments the URI kept apart.
    if (c == '/') return std::unexpected("the URI encodes a slash inside a file name");
    path.push_back(c);
    i += 2;
  }
  return path;
}

std::string help_text() {
  return std::string("Usage: ") + std::string(PROGRAM) +
         " -s SIZE INPUT OUTPUT\n"
         "Writes the thumbnail of a BrindleWick document as a PNG that fits a SIZE x SIZE box.\n"
         "\n"
         "  -s, --size SIZE  the box side in pixels (file managers ask for 128, 256, 512 or 1024)\n"
         "  INPUT            the document: a path or a file:// URI\n"
         "  OUTPUT           where the PNG goes: written in place when it exists, else made whole\n"
         "  -h, --help       show this help\n"
         "      --version    show the version\n"
         "\n"
         "The picture is the preview that BrindleWick embedded in the document, fitted\n"
         "with its aspect ratio kept. Exit status: 0 written, 1 failed, 2 usage error.\n";
}

int run(std::span<const std::string_view> args) {
  auto request = parse_arguments(args);
  if (!request) return usage(request.error());
  if (request->help) return print_asked(help_text());
  if (request->version) return print_asked(std::string(PROGRAM) + " " BW_THUMBNAILER_VERSION "\n");
  auto path = path_from_input(request->input);
  if (!path) return fail(request->input, path.error());
  // Only a file that exists can be lost; a missing input fails as unreadable.
  if (const auto read = fe::identity_of(*path); read && read == fe::identity_of(request->output)) {
    return fail(request->input,
                "the output " + request->output + " is the same file as the input; nothing was written");
  }

  // The preview's own size goes to the thumbnail caches (Thumb::Image::Width and Height).
  const double box = request->size;
  auto made = ql::finder_sized_thumbnail(*path, box, box);
  if (!made) return fail(request->input, made.error().message());
  const ql::Thumbnail& thumbnail = made->thumbnail;

  auto png = brindlewick_frontend::encode_rgba8(thumbnail.pixels, thumbnail.width, thumbnail.height);
  if (!png) return fail(request->input, "can't encode the thumbnail: " + png.error());
  const std::pair<std::string_view, std::string> texts[] = {
      {"Thumb::Image::Width", std::to_string(made->source_width)},
      {"Thumb::Image::Height", std::to_string(made->source_height)},
  };
  auto tagged = brindlewick_frontend::with_text_chunks(std::move(*png), texts);
  if (!tagged) return fail(request->input, "can't encode the thumbnail: " + tagged.error());
  auto written = fe::write_whole(request->output, *tagged, fe::Existing::WriteInPlace);
  if (!written) return fail(request->output, "can't write the file: " + written.error());
  return 0;
}

}  // namespace brindlewick_thumbnailer
