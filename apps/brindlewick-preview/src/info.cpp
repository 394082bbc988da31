// The info command over many documents, one answer per document in input order.

#include "info.hpp"

#include "batch.hpp"
#include "hint.hpp"
#include "inputs.hpp"
#include "brindlewick_frontend/terminal.hpp"

namespace brindlewick_preview {
namespace {

namespace ql = brindlewick_quicklook;
using brindlewick_format::Compression;
using brindlewick_format::Storage;

// Any storage other than Blob is reported as inline-base64, so a new Storage value needs a case of
// its own here.
std::string_view storage_name(Storage storage) { return storage == Storage::Blob ? "blob" : "inline-base64"; }

std::string_view compression_name(Compression compression) {
  return compression == Compression::Gzip ? "gzip" : "plain";
}

namespace fe = brindlewick_frontend;

}  // namespace

// Builds the object by hand in a fixed field order. Both forms start with the path; a failure then
// returns early with the error fields, so one line never mixes them with the examination's fields.
std::string info_json_line(std::string_view path, const ExaminationResult& result,
                           const std::optional<std::string>& hint) {
  std::string line = "{\"path\":";
  append_json_string(line, path);
  if (!result) {
    const ql::QuickLookError& error = result.error();
    line += ",\"error\":";
    append_json_string(line, error.message());
    line += ",\"kind\":\"" + std::string(ql::QuickLookError::kind_name(error.kind())) + "\"";
    line += ",\"format_error\":";
    // An error that carries no FormatError gives a bare null, without quotes, so that a tool can
    // tell it from a kind name.
    if (const auto* format = error.format_error()) {
      line += "\"" + std::string(brindlewick_format::FormatError::kind_name(format->kind())) + "\"";
    } else {
      line += "null";
    }
    line += ",\"hint\":";
    if (hint) {
      append_json_string(line, *hint);
    } else {
      line += "null";
    }
    return line + "}\n";
  }
  const ql::Examination& found = *result;
  line += ",\"preview_width\":" + std::to_string(found.width);
  line += ",\"preview_height\":" + std::to_string(found.height);
  line += ",\"colour_type\":\"" + std::string(ql::colour_type_name(found.colour_type)) + "\"";
  line += ",\"bit_depth\":" + std::to_string(found.bit_depth);
  // Bare true or false makes this a JSON boolean; the text form says yes or no instead.
  line += ",\"interlaced\":" + std::string(found.interlaced ? "true" : "false");
  line += ",\"preview_bytes\":" + std::to_string(found.preview_bytes);
  line += ",\"storage\":\"" + std::string(storage_name(found.storage)) + "\"";
  line += ",\"compression\":\"" + std::string(compression_name(found.compression)) + "\"";
  line += ",\"format\":";
  // The format name goes through the JSON escaping, unlike the fixed words for storage and
  // compression, which hold nothing to escape.
  append_json_string(line, found.format);
  line += ",\"version\":" + std::to_string(found.version);
  return line + "}\n";
}

// The block ends with a single line feed and no blank line; run_info puts the blank line between
// blocks.
std::string info_text(std::string_view path, const ql::Examination& found) {
  std::string text = "file: " + fe::printable(path) + "\n";
  text += "width: " + std::to_string(found.width) + "\n";
  text += "height: " + std::to_string(found.height) + "\n";
  text += "colour type: " + std::string(ql::colour_type_name(found.colour_type)) + "\n";
  text += "bit depth: " + std::to_string(found.bit_depth) + "\n";
  text += "interlaced: " + std::string(found.interlaced ? "yes" : "no") + "\n";
  text += "bytes: " + std::to_string(found.preview_bytes) + "\n";
  text += "storage: " + std::string(storage_name(found.storage)) + "\n";
  text += "compression: " + std::string(compression_name(found.compression)) + "\n";
  text += "format: " + fe::printable(found.format) + "\n";
  text += "version: " + std::to_string(found.version) + "\n";
  return text;
}

// Examines and reports one document at a time, so earlier answers are already written while later
// ones are pending. With no positions to visit, such as shard 3/5 of two inputs, it writes nothing
// and returns EXIT_OK.
int run_info(const Invocation& invocation) {
  const std::string prefix = std::string(PROGRAM) + ": ";
  // Two kinds of failure are kept apart: a document that can't be examined only sets this flag and
  // the loop goes on, while a failed write to standard output ends the run.
  bool any_failed = false;
  bool written = true;
  bool first = true;
  // Positions index the full input list, so shard 2/3 of seven inputs visits 1 and 4, in that
  // order.
  for (const std::size_t position : shard_positions(invocation.inputs.size(), invocation.shard)) {
    const std::string& path = invocation.inputs[position];
    const ExaminationResult result = ql::examine_document(path);
    std::optional<std::string> hint;
    if (!result) {
      any_failed = true;
      // The hint is worked out once and used twice, for standard error here and for the JSON line
      // below.
      hint = hint_for(result.error(), path);
      // Told on standard error in both forms, so that a terminal always shows it.
      std::string told = prefix + fe::printable(path) + ": " + fe::printable(result.error().message()) + "\n";
      if (hint) told += hint_line(*hint);
      (void)fe::write_text(stderr, told);
    }
    if (invocation.json) {
      // JSON gets a line for failures too, so each document visited has its answer; the text form
      // has no block for a failed document.
      written = fe::write_text(stdout, info_json_line(path, result, hint)) && written;
    } else if (result) {
      // The blank line goes before each block but the first. As `first` changes only after a
      // block, a failed document at the start leaves no stray blank line.
      written = fe::write_text(stdout, (first ? "" : "\n") + info_text(path, *result)) && written;
      first = false;
    }
    // Once standard output has failed, examining further documents would give answers with nowhere
    // to go.
    if (!written) break;
  }
  // Checked before `any_failed`, so the lost output is told even when documents failed as well.
  if (!written) {
    (void)fe::write_text(stderr, prefix + "standard output: can't write the output\n");
    return EXIT_FAILED;
  }
  return any_failed ? EXIT_FAILED : EXIT_OK;
}

}  // namespace brindlewick_preview
