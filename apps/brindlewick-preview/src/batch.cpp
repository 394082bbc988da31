// Batch thumbnailing: a pool of workers, each taking the next input from one
// counter, and the main thread reporting results in input order as they come.

#include "batch.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "brindlewick_frontend/os_error.hpp"
#include "brindlewick_frontend/output.hpp"
#include "brindlewick_frontend/png_writer.hpp"
#include "brindlewick_frontend/progress.hpp"
#include "brindlewick_frontend/terminal.hpp"
#include "brindlewick_quicklook/thumbnail.hpp"
#include "hint.hpp"

namespace brindlewick_preview {
namespace {

namespace ql = brindlewick_quicklook;
using brindlewick_frontend::CLEAR_LINE;
using brindlewick_frontend::progress_line;
using Clock = std::chrono::steady_clock;

// The width assumed for a terminal that does not tell its own.
constexpr std::size_t DEFAULT_COLUMNS = 80;
// Least time between two drawings of the progress bar; a faster bar only flickers.
constexpr auto PROGRESS_INTERVAL = std::chrono::milliseconds(100);

void append_u_escape(std::string& out, unsigned char byte) {
  constexpr char HEX[] = "0123456789abcdef";
  out += "\\u00";
  out += HEX[byte >> 4];
  out += HEX[byte & 0x0f];
}

// Empty text means that there is nothing to tell, so the report holds null and not an empty
// string.
void append_json_or_null(std::string& out, std::string_view text) {
  if (text.empty()) {
    out += "null";
  } else {
    append_json_string(out, text);
  }
}

std::string_view outcome_name(Outcome outcome) {
  // There is no default label, so a compiler's switch warnings can point out an outcome added
  // later. The return below covers a value that matches no enumerator. These words are part of the
  // report's format.
  switch (outcome) {
    case Outcome::Written: return "written";
    case Outcome::Skipped: return "skipped";
    case Outcome::Failed: return "failed";
  }
  return "failed";
}

// Owns the report stream; standard output is borrowed, never closed.
struct ReportFile {
  std::FILE* stream = nullptr;
  bool owned = false;
  ReportFile() = default;
  // A copy would close the same stream a second time in its destructor.
  ReportFile(const ReportFile&) = delete;
  ReportFile& operator=(const ReportFile&) = delete;
  // Covers the ways out that don't reach finish(), which clears `owned` so that the stream is not
  // closed twice.
  ~ReportFile() {
    if (owned) std::fclose(stream);
  }
  // Closes an owned stream, so that a failure to write its last bytes is seen; true on success.
  bool finish() {
    // Needs an open stream: fflush on a null pointer would flush every output stream of the
    // process instead. ferror also remembers earlier failed writes, and has to be asked before
    // fclose ends the stream's life.
    bool ok = std::fflush(stream) == 0 && std::ferror(stream) == 0;
    if (owned) {
      owned = false;
      // fclose stands first in the condition so that it runs even when the flush has already
      // failed.
      ok = std::fclose(stream) == 0 && ok;
    }
    stream = nullptr;
    return ok;
  }
};

FileResult thumbnail_one(const std::string& input, const Destination& destination, const Box& box, bool force) {
  const auto start = Clock::now();
  FileResult result;
  result.input = input;
  result.output = destination.output;
  result.subject = input;
  // Moves the result out, so it may run just once, as the last step of a path. Refused and skipped
  // inputs get their time measured too.
  auto finish = [&](Outcome outcome) {
    result.outcome = outcome;
    result.milliseconds = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    return std::move(result);
  };
  // A refusal is looked at before `force`, so forcing can't make two inputs share an output or
  // overwrite a file that the batch reads.
  if (!destination.refusal.empty()) {
    result.message = destination.refusal;
    return finish(Outcome::Failed);
  }
  // lstat, so that a dangling symbolic link also counts as an output in the way.
  struct stat info{};
  // This comes before the document is read, so a skipped input costs one system call. If lstat
  // fails for a reason other than absence, the work goes on and the write has to report the
  // trouble.
  if (!force && ::lstat(destination.output.c_str(), &info) == 0) {
    result.message = "the output already exists";
    return finish(Outcome::Skipped);
  }

  auto sized = ql::finder_sized_thumbnail(input, box.width, box.height);
  if (!sized) {
    result.error = sized.error().kind();
    if (const auto* format = sized.error().format_error()) result.format_error = format->kind();
    result.message = sized.error().message();
    if (auto hint = hint_for(sized.error(), input)) result.hint = std::move(*hint);
    return finish(Outcome::Failed);
  }
  // Set as soon as the preview is decoded, so a later failure to encode or write still reports the
  // preview's size.
  result.preview_width = sized->source_width;
  result.preview_height = sized->source_height;
  ql::Thumbnail* picture = &sized->thumbnail;
  auto png = brindlewick_frontend::encode_rgba8(picture->pixels, picture->width, picture->height);
  if (!png) {
    result.message = "can't encode the thumbnail: " + png.error();
    return finish(Outcome::Failed);
  }
  picture->pixels = {};
  if (auto written = brindlewick_frontend::write_whole(destination.output, *png); !written) {
    // The error line starts with the subject, and here it is the output, not the input, that
    // caused the trouble.
    result.subject = destination.output;
    result.message = "can't write the file: " + written.error();
    return finish(Outcome::Failed);
  }
  result.thumbnail_width = picture->width;
  result.thumbnail_height = picture->height;
  return finish(Outcome::Written);
}

// Makes the output folder when it is missing; the system's text when it can't be used.
std::optional<std::string> prepare_folder(const std::string& dir) {
  // Creating first and accepting EEXIST lets several processes start on the same folder at once,
  // where a check beforehand could be out of date. A missing parent folder is not made and ends in
  // an error.
  if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) return brindlewick_frontend::os_error_text(errno);
  // EEXIST also comes back for a plain file of that name, so the type is checked. stat follows
  // links, so a symbolic link to a folder will do.
  struct stat info{};
  if (::stat(dir.c_str(), &info) != 0) return brindlewick_frontend::os_error_text(errno);
  if (!S_ISDIR(info.st_mode)) return std::string("not a folder");
  return std::nullopt;
}

// Fails, before any work starts, every input whose output would be one of the
// files read: an input (its own file or another's, under any name) or the list
// of --files-from.
void refuse_inputs_as_outputs(std::span<const std::string> inputs, const std::optional<std::string>& list,
                              std::vector<Destination>& destinations) {
  struct IdentityHash {
    std::size_t operator()(const brindlewick_frontend::FileIdentity& id) const noexcept {
      // Device and inode both enter the hash; multiplying the inode first keeps small numbers of
      // the two from simply cancelling in the XOR. A collision costs time but can't cause a
      // refusal, since the map compares the identities themselves.
      return std::hash<std::uint64_t>{}(static_cast<std::uint64_t>(id.inode) * 0x9E3779B97F4A7C15ULL ^
                                        static_cast<std::uint64_t>(id.device));
    }
  };
  std::unordered_map<brindlewick_frontend::FileIdentity, std::size_t, IdentityHash> read;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    // emplace keeps the first index when several names lead to the same file, so the message names
    // the first of them.
    if (auto id = brindlewick_frontend::identity_of(inputs[i])) read.emplace(*id, i);
  }
  // "-" stands for no file, so there is nothing to protect. When this stays empty it can't equal
  // the filled `id` below, so `*list` is read there just when a list exists.
  const auto list_id = list && *list != "-" ? brindlewick_frontend::identity_of(*list) : std::nullopt;
  for (Destination& destination : destinations) {
    if (!destination.refusal.empty()) continue;
    // An output that has no identity, as when it does not exist yet, can't be a file that is read.
    // With the inputs a.doc and a.png and their own folder as output, a.doc would write a.png,
    // which is the second input, and is refused here.
    const auto id = brindlewick_frontend::identity_of(destination.output);
    if (!id) continue;
    if (auto it = read.find(*id); it != read.end()) {
      destination.refusal = "the output " + destination.output + " is the same file as the input " + inputs[it->second];
    } else if (id == list_id) {
      destination.refusal = "the output " + destination.output + " is the same file as the list " + *list;
    }
  }
}

// The input or output that the report would overwrite, if any.
std::optional<std::string> report_clash(const std::string& report, std::span<const std::string> inputs,
                                        const std::optional<std::string>& list,
                                        std::span<const Destination> destinations) {
  // This has to run before the report is opened, because opening it for writing empties the file
  // at once.
  if (list && *list != "-" && brindlewick_frontend::same_file(report, *list)) return "the list " + *list;
  for (const std::string& input : inputs) {
    if (brindlewick_frontend::same_file(report, input)) return "the input " + input;
  }
  for (const Destination& destination : destinations) {
    // The output is empty for an input that gave no usable name. Refused destinations that do have
    // an output are compared as well.
    if (!destination.output.empty() && brindlewick_frontend::same_file(report, destination.output)) {
      return "the output " + destination.output;
    }
  }
  return std::nullopt;
}

// The result of fwrite is dropped here; for the report, a failed write stays in the stream's error
// flag, which ReportFile::finish() reads.
void put(std::FILE* stream, std::string_view text) { std::fwrite(text.data(), 1, text.size(), stream); }

}  // namespace

// Replaces the last extension alone: dir/a.tar.gz gives a.tar.png. A leading dot is no extension,
// so .hidden gives .hidden.png, and a path that ends in a slash gives no name.
std::optional<std::string> output_name(std::string_view input) {
  const std::size_t slash = input.rfind('/');
  std::string_view name = slash == std::string_view::npos ? input : input.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  if (const std::size_t dot = name.rfind('.'); dot != std::string_view::npos && dot != 0) name = name.substr(0, dot);
  return std::string(name) + ".png";
}

std::vector<Destination> plan_destinations(std::span<const std::string> inputs, std::string_view dir) {
  std::string folder(dir);
  if (!folder.ends_with('/')) folder += '/';
  std::vector<Destination> destinations;
  destinations.reserve(inputs.size());
  std::unordered_map<std::string, std::size_t> claimed;
  // Each input gets exactly one destination at its own index, refused or not; run_batch pairs the
  // two lists by position.
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    Destination destination;
    if (auto name = output_name(inputs[i])) {
      destination.output = folder + *name;
      // The name alone is enough as the key because the folder is the same for all. Of x/a.doc and
      // y/a.doc the first keeps a.png and the second is refused, with its output left set for the
      // message and for report_clash.
      if (!claimed.emplace(*name, i).second) destination.refusal = "another input already writes " + destination.output;
    } else {
      destination.refusal = "no file name to name the output after";
    }
    destinations.push_back(std::move(destination));
  }
  return destinations;
}

void append_json_string(std::string& out, std::string_view bytes) {
  out += '"';
  for (std::size_t i = 0; i < bytes.size();) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte >= 0x80) {
      if (const std::size_t n = brindlewick_frontend::utf8_length(bytes, i); n != 0) {
        out.append(bytes.substr(i, n));
        i += n;
      } else {
        append_u_escape(out, byte);
        ++i;
      }
      continue;
    }
    switch (byte) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // JSON demands escapes below 0x20. It would allow 0x7f as it is, but that control
        // character is escaped here too.
        if (byte < 0x20 || byte == 0x7f) {
          append_u_escape(out, byte);
        } else {
          out += static_cast<char>(byte);
        }
    }
    ++i;
  }
  out += '"';
}

// One JSON object per line, with the same keys in the same order for every outcome; a value that
// does not apply is null. Line breaks inside strings are escaped, so a record can't spread over
// two lines.
std::string report_line(const FileResult& result) {
  std::string line = "{\"input\":";
  append_json_string(line, result.input);
  line += ",\"output\":";
  // A failed input reports no output even if one was planned, while a skipped one names the file
  // that was in its way.
  append_json_or_null(line, result.outcome == Outcome::Failed ? std::string_view{} : result.output);
  line += ",\"outcome\":\"";
  line += outcome_name(result.outcome);
  line += "\",\"error\":";
  if (result.error) {
    // Kind names go between the quotes without escaping, so they must stay free of quotes,
    // backslashes and control characters.
    line += '"' + std::string(ql::QuickLookError::kind_name(*result.error)) + '"';
  } else {
    line += "null";
  }
  line += ",\"format_error\":";
  if (result.format_error) {
    line += '"' + std::string(brindlewick_format::FormatError::kind_name(*result.format_error)) + '"';
  } else {
    line += "null";
  }
  line += ",\"message\":";
  append_json_or_null(line, result.message);
  line += ",\"hint\":";
  append_json_or_null(line, result.hint);
  auto number_or_null = [](std::optional<std::uint32_t> n) { return n ? std::to_string(*n) : std::string("null"); };
  // The thumbnail's size counts only once the file is written; in the other outcomes the fields
  // say null instead of whatever they hold.
  const bool written = result.outcome == Outcome::Written;
  line += ",\"thumbnail_width\":" + number_or_null(written ? std::optional(result.thumbnail_width) : std::nullopt);
  line += ",\"thumbnail_height\":" + number_or_null(written ? std::optional(result.thumbnail_height) : std::nullopt);
  line += ",\"preview_width\":" + number_or_null(result.preview_width);
  line += ",\"preview_height\":" + number_or_null(result.preview_height);
  char ms[40];
  std::snprintf(ms, sizeof ms, "%.3f", result.milliseconds);
  line += ",\"ms\":";
  line += ms;
  line += "}\n";
  return line;
}

// `output_dir` and `box` must be set by the caller, since both are read without a check.
// Everything that can refuse the batch as a whole comes before the first worker starts.
int run_batch(const Invocation& invocation) {
  const std::string prefix = std::string(PROGRAM) + ": ";
  const std::string& dir = *invocation.output_dir;
  if (auto unusable = prepare_folder(dir)) {
    put(stderr, prefix + brindlewick_frontend::printable(dir + ": can't use the output folder: " + *unusable) + "\n");
    return EXIT_FAILED;
  }
  std::vector<Destination> destinations = plan_destinations(invocation.inputs, dir);
  refuse_inputs_as_outputs(invocation.inputs, invocation.files_from, destinations);
  ReportFile report;
  if (invocation.report) {
    if (auto clash = report_clash(*invocation.report, invocation.inputs, invocation.files_from, destinations)) {
      put(stderr, prefix +
                      brindlewick_frontend::printable(*invocation.report + ": can't write the report: it is " +
                                                      "the same file as " + *clash + "; nothing was written") +
                      "\n");
      return EXIT_FAILED;
    }
    if (*invocation.report == "-") {
      // `owned` stays false, so standard output is flushed at the end but left open.
      report.stream = stdout;
    } else {
      // The "e" closes the descriptor in any program this process should start.
      report.stream = std::fopen(invocation.report->c_str(), "we");
      if (report.stream == nullptr) {
        put(stderr, prefix +
                        brindlewick_frontend::printable(*invocation.report + ": can't write the report: " +
                                                        brindlewick_frontend::os_error_text(errno)) +
                        "\n");
        return EXIT_FAILED;
      }
      report.owned = true;
    }
  }

  // A shard takes its share only now, so that every shard decides the same
  // output for every input, whoever works on it, and no report of one shard
  // lands on the output of another.
  std::vector<std::string> shard_inputs;
  if (invocation.shard) {
    std::vector<Destination> shard_destinations;
    for (const std::size_t position : shard_positions(invocation.inputs.size(), invocation.shard)) {
      shard_inputs.push_back(invocation.inputs[position]);
      // The destination is moved out, so a position may come up just once. Input and destination
      // are pushed together to keep their indexes equal.
      shard_destinations.push_back(std::move(destinations[position]));
    }
    destinations = std::move(shard_destinations);
  }

  // The full list is used in place when there is no shard; `shard_inputs` is declared outside the
  // branch so that this reference stays valid while the workers run.
  const std::vector<std::string>& inputs = invocation.shard ? shard_inputs : invocation.inputs;
  const std::size_t total = inputs.size();
  const Box box = *invocation.box;
  const bool force = invocation.force;

  // Each slot of `results` is written by the one worker that took its index,
  // before `done` marks it under the lock; the main thread reads it only after.
  std::vector<FileResult> results(total);
  std::vector<char> done(total, 0);
  std::size_t finished = 0;
  std::size_t failed = 0;
  std::mutex lock;
  std::condition_variable changed;
  std::atomic<std::size_t> next{0};

  auto work = [&] {
    for (;;) {
      // The atomic step alone hands each index to one worker, so relaxed order is enough; the
      // results themselves are published through the mutex. Each worker overshoots `total` once
      // and then leaves.
      const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= total) return;
      // The slow part runs without the lock, which is then held just for the flags and counts.
      FileResult result = thumbnail_one(inputs[i], destinations[i], box, force);
      const bool fault = result.outcome == Outcome::Failed;
      results[i] = std::move(result);
      {
        std::lock_guard guard(lock);
        done[i] = 1;
        ++finished;
        if (fault) ++failed;
      }
      // The main thread is the one waiter, so waking one is enough.
      changed.notify_one();
    }
  };

  // hardware_concurrency may answer 0 when the number is unknown.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t wanted = std::min<std::size_t>(invocation.jobs.value_or(cores), total);
  std::vector<std::thread> workers;
  workers.reserve(wanted);
  try {
    while (workers.size() < wanted) workers.emplace_back(work);
  } catch (const std::system_error&) {
    // Fewer threads than asked for still do all the work.
  }
  // With no thread at all the main thread does the work itself, and the loop below then finds
  // every result ready. With an empty batch this returns at once.
  if (workers.empty()) work();

  const bool terminal = ::isatty(STDERR_FILENO) == 1;
  const auto start = Clock::now();
  // The bar shows from the start, so that even a short batch tells its size.
  auto last_drawn = start;
  bool bar_shown = false;
  // The width is asked again at every drawing, so the bar follows a resized terminal.
  auto columns = [] { return brindlewick_frontend::terminal_columns(STDERR_FILENO).value_or(DEFAULT_COLUMNS); };
  if (terminal) {
    put(stderr, progress_line(0, 0, total, 0, columns()));
    std::fflush(stderr);
    bar_shown = true;
  }
  std::size_t written = 0;
  std::size_t skipped = 0;
  bool report_ok = true;
  std::size_t emitted = 0;
  while (emitted < total) {
    std::size_t ready = emitted;
    std::size_t finished_now = 0;
    std::size_t failed_now = 0;
    {
      std::unique_lock guard(lock);
      // Waits for the next result in input order, but no longer than one interval, so the bar
      // moves even while that input is slow. If 0 and 2 are done and 1 is not, 0 is reported now,
      // and 1 and 2 together once 1 is done; the bar already counts two finished.
      changed.wait_for(guard, PROGRESS_INTERVAL, [&] { return done[emitted] != 0; });
      while (ready < total && done[ready] != 0) ++ready;
      // The counts are copied under the lock so that writing to the terminal doesn't hold up the
      // workers.
      finished_now = finished;
      failed_now = failed;
    }

    std::string errors;
    std::string lines;
    for (std::size_t i = emitted; i < ready; ++i) {
      const FileResult& result = results[i];
      if (result.outcome == Outcome::Written) ++written;
      if (result.outcome == Outcome::Skipped) ++skipped;
      if (result.outcome == Outcome::Failed) {
        errors += prefix + brindlewick_frontend::printable(result.subject + ": " + result.message) + "\n";
        if (!result.hint.empty()) errors += hint_line(result.hint);
      }
      if (report.stream != nullptr) lines += report_line(result);
    }
    emitted = ready;
    if (!lines.empty()) {
      put(report.stream, lines);
      // A failed flush is noted and the batch goes on: the thumbnails are still worth writing, and
      // the exit status tells of the failure at the end.
      if (std::fflush(report.stream) != 0) report_ok = false;
    }
    if (!errors.empty()) {
      if (bar_shown) {
        // The bar stands on the line where the errors will start, so it is wiped first. Clearing
        // the flag keeps the summary from wiping a line that holds no bar.
        errors.insert(0, CLEAR_LINE);
        bar_shown = false;
      }
      put(stderr, errors);
    }
    const auto now = Clock::now();
    // After the last result no bar is drawn, since the summary line follows directly.
    if (terminal && emitted < total && now - last_drawn >= PROGRESS_INTERVAL) {
      const double seconds = std::chrono::duration<double>(now - start).count();
      put(stderr, std::string(CLEAR_LINE) + progress_line(finished_now, failed_now, total, seconds, columns()));
      std::fflush(stderr);
      bar_shown = true;
      last_drawn = now;
    }
  }
  // All results are reported by now, but a worker may still be on its way out, using the lock and
  // counters of this function. Joining also makes it sound to read `failed` below without the
  // lock.
  for (std::thread& worker : workers) worker.join();
  // On a terminal the bar gives way to one line that says what happened, even
  // when nothing was written.
  if (terminal) {
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    put(stderr, std::string(bar_shown ? CLEAR_LINE : "") +
                    brindlewick_frontend::summary_line(written, skipped, failed, seconds, columns()) + "\n");
    std::fflush(stderr);
  }

  // finish() comes first so that the stream is closed even when an earlier flush has failed. A
  // broken report fails the run although the thumbnails are in place.
  if (report.stream != nullptr && (!report.finish() || !report_ok)) {
    put(stderr, prefix + brindlewick_frontend::printable(*invocation.report + ": can't write the report") + "\n");
    return EXIT_FAILED;
  }
  // Skipped files don't count as failures, so a second run over finished work still succeeds.
  return failed == 0 ? EXIT_OK : EXIT_FAILED;
}

}  // namespace brindlewick_preview
