// brindlewick-preview thumbnail on many files at once: a separate process with
// its worker threads, its output folder, its report and its exit status.

#include <fcntl.h>
#include <signal.h>
#include <pty.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <spng.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>

#include "brindlewick_quicklook/thumbnail.hpp"
#include "bw_test/document.hpp"
#include "bw_test/files.hpp"
#include "bw_test/png.hpp"
#include "bw_test/process.hpp"

// Starts the built tool as a child process on documents written for each test, then compares its
// exit status, its two output streams, its report and its output folder with what the batch should
// leave. The fixture owns a scratch folder that the paths of a test hang from; a test writes
// documents there, runs the tool through tool(), run_on_terminal() or a shell, and reads the
// results back. Reports go through a small strict JSON reader, thumbnails are decoded and compared
// with what the library gives in this process, and terminal output is replayed on a model screen.
// The environment declared here is handed on to children started with posix_spawn.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Reads the bytes unchanged. A file that can't be opened gives an empty string rather than an
// error, so a comparison with expected content also fails when the file is missing.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces whatever the file held. The stream is a temporary that is flushed and closed at the end
// of the statement, so a tool started right afterwards sees the whole content. The folder must
// already exist.
void spill(const fs::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A final newline ends the last line and does not start another, so the number of lines equals the
// number of report records. Empty lines in the middle are kept: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    // Without a further newline `end` is npos, and the oversized count is cut by substr to what is
    // left of the text.
    lines.emplace_back(text.substr(start, end - start));
    start = end == std::string_view::npos ? text.size() : end + 1;
  }
  return lines;
}

std::string replaced(std::string text, std::string_view from, std::string_view to) {
  // The search goes on after the inserted text, so a replacement that contains `from` is not
  // replaced again. Tests use this to map the paths of one output folder onto another, such as
  // "out8" onto "out1", before comparing.
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// One report line: a flat object of strings, numbers and nulls (nullopt), or
// nullopt when the line is not strict JSON of that shape. A \u00XX escape
// comes back as the byte XX, which is how the tool writes bytes that are not UTF-8.
using Fields = std::map<std::string, std::optional<std::string>>;
// No blanks are accepted between tokens, and an empty object is refused because a key must follow
// the opening brace. A null value is stored as a key with nullopt, which stays distinct from an
// absent key: at() throws for the latter.
std::optional<Fields> parse_report_line(std::string_view s) {
  std::size_t i = 0;
  // Reads one quoted string at `i`, the position shared with the code below. On success `i` stands
  // just after the closing quote; on failure the whole line is given up, so where `i` stopped no
  // longer matters.
  auto string = [&]() -> std::optional<std::string> {
    if (i >= s.size() || s[i] != '"') return std::nullopt;
    std::string out;
    for (++i; i < s.size(); ++i) {
      const char c = s[i];
      if (c == '"') return ++i, out;
      // JSON forbids raw control characters inside strings. The cast matters where char is signed:
      // a byte such as 0xe9 would otherwise be negative and be refused as a control character,
      // while here it passes as it is.
      if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (++i >= s.size()) return std::nullopt;
      switch (s[i]) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'u': {
          if (i + 4 >= s.size() || s.substr(i + 1, 2) != "00") return std::nullopt;
          out += static_cast<char>(std::stoi(std::string(s.substr(i + 3, 2)), nullptr, 16));
          // Stops on the last digit, because the loop's own increment moves past it.
          i += 4;
          break;
        }
        default: return std::nullopt;
      }
    }
    return std::nullopt;
  };
  Fields fields;
  if (s.empty() || s[i++] != '{') return std::nullopt;
  for (;;) {
    auto key = string();
    if (!key || i >= s.size() || s[i++] != ':') return std::nullopt;
    // `i` may equal the length here, when the line ends at the colon. substr then gives an empty
    // view instead of throwing, and the number branch below refuses the line.
    if (s.substr(i, 4) == "null") {
      fields[*key] = std::nullopt;
      i += 4;
    } else if (i < s.size() && s[i] == '"') {
      auto value = string();
      if (!value) return std::nullopt;
      fields[*key] = *value;
    } else {
      // A number is a run of digits and points, so signs and exponents are refused. An empty run
      // means that something else stands there, and npos means that the line ended before the
      // object was closed. The text is kept as written, which is why tests compare with "48" and
      // not 48.
      const std::size_t end = s.find_first_not_of("0123456789.", i);
      if (end == i || end == std::string_view::npos) return std::nullopt;
      fields[*key] = std::string(s.substr(i, end - i));
      i = end;
    }
    if (i >= s.size()) return std::nullopt;
    // The closing brace has to be the last character: anything after it, even a blank, makes the
    // line invalid.
    if (s[i] == '}') return i + 1 == s.size() ? std::optional(fields) : std::nullopt;
    if (s[i++] != ',') return std::nullopt;
  }
}

// Decodes to four bytes per pixel, whatever colour type the file has. An unreadable header or
// image gives an empty vector; when the header fails, width and height keep the caller's values.
// The decoder reads straight from `png`, which has to outlive the context, as it does here.
std::vector<std::uint8_t> rgba_of_png(const std::string& png, std::uint32_t& width, std::uint32_t& height) {
  std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(0), spng_ctx_free);
  spng_set_png_buffer(ctx.get(), png.data(), png.size());
  spng_ihdr ihdr{};
  if (spng_get_ihdr(ctx.get(), &ihdr) != 0) return {};
  width = ihdr.width;
  height = ihdr.height;
  // Widened before multiplying, so that the product is not computed in 32 bits, where a large
  // picture could overflow.
  std::vector<std::uint8_t> pixels(std::size_t{width} * height * 4);
  if (spng_decode_image(ctx.get(), pixels.data(), pixels.size(), SPNG_FMT_RGBA8, 0) != 0) return {};
  return pixels;
}

// An RGB preview of the given size with a pattern that depends on `seed`.
bw_test::PngBytes preview_png(std::uint32_t width, std::uint32_t height, std::uint8_t seed) {
  // Each channel wraps to 8 bits: with seed 0, x = 40 gives 280, stored as 24. Red and blue move
  // with the seed, so documents made with different seeds have different pixels, and a thumbnail
  // stored under the wrong name shows up in a comparison.
  return bw_test::painted_png(width, height, bw_test::PNG_RGB, [seed](std::uint32_t x, std::uint32_t y) {
    return std::array{static_cast<std::uint8_t>(x * 7 + seed), static_cast<std::uint8_t>(y * 5),
                      static_cast<std::uint8_t>((x ^ y) + seed)};
  });
}

// How the terminal of run_on_terminal is sized: `columns` wide from the start
// (0: a terminal that does not tell), and `narrowed_to` wide once the first
// bytes have arrived, when given; `narrowed_at` gets how many bytes had come then.
struct TerminalSize {
  unsigned short columns = 0;
  std::optional<unsigned short> narrowed_to;
  // Not owned, and left null when the caller does not need the position. It has to stay valid
  // until run_on_terminal returns.
  std::size_t* narrowed_at = nullptr;
};

// Runs the tool with standard error on a pseudo-terminal in raw mode (so the
// bytes arrive as written) and standard output on /dev/null; gives the exit
// status and everything the terminal received.
std::pair<int, std::string> run_on_terminal(std::vector<std::string> args, TerminalSize size = {}) {
  int master = -1;
  int slave = -1;
  winsize window{};
  window.ws_row = 40;
  window.ws_col = size.columns;
  if (::openpty(&master, &slave, nullptr, nullptr, &window) != 0) return {-1, {}};
  termios mode{};
  ::tcgetattr(slave, &mode);
  ::cfmakeraw(&mode);
  ::tcsetattr(slave, TCSANOW, &mode);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions run in the child in this order. The terminal must become descriptor 2 before its
  // original descriptor is closed, and the child gives up the master side too, which belongs to
  // the reader in this process.
  posix_spawn_file_actions_adddup2(&actions, slave, 2);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&actions, master);
  posix_spawn_file_actions_addclose(&actions, slave);
  args.insert(args.begin(), BW_PREVIEW_TOOL);
  std::vector<char*> argv;
  // argv points into the strings of `args`, so the tool's path has to be inserted before this
  // loop: a later insertion could move the strings and leave the pointers dangling.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const bool started = posix_spawn(&pid, BW_PREVIEW_TOOL, &actions, nullptr, argv.data(), environ) == 0;
  // The parent's own descriptor of the tool's side is closed next. While it stayed open the
  // terminal would still have a user after the tool had exited, and the read loop below would wait
  // for ever instead of ending.
  posix_spawn_file_actions_destroy(&actions);
  ::close(slave);
  // Read until the tool's end closes the terminal (EIO), so it never blocks on a full one.
  std::string received;
  char chunk[4096];
  // A tool that did not start is never read from, as `started` is tested before the first read.
  // There is no step expression, so `continue` after an interrupted read simply reads again.
  for (ssize_t n = 0; started && (n = ::read(master, chunk, sizeof chunk)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    received.append(chunk, static_cast<std::size_t>(n));
    // Narrows a single time, after the first chunk, since the optional is emptied below. The
    // position is noted after the chunk was appended, so everything up to `narrowed_at` came from
    // a read that ended before the size changed.
    if (size.narrowed_to) {
      window.ws_col = *size.narrowed_to;
      ::ioctl(master, TIOCSWINSZ, &window);
      if (size.narrowed_at != nullptr) *size.narrowed_at = received.size();
      size.narrowed_to.reset();
    }
  }
  ::close(master);
  int status = 0;
  // A tool that could not be started, or that a signal ended, counts as -1, which no normal exit
  // status can equal. The text received so far is still returned for the failure message.
  if (!started || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return {-1, received};
  return {WEXITSTATUS(status), received};
}

// What a terminal `columns` wide shows after `bytes`, one string per row with
// trailing blanks dropped. It knows what a batch writes: text, carriage return,
// line feed (a new line, as the terminal's output processing makes it), erase
// to the end of the line (ESC [ K), and wrapping at the right edge.
std::vector<std::string> screen(std::string_view bytes, std::size_t columns) {
  // At the start of each byte `rows` has an entry for `row`; the growth at the end of the loop
  // keeps this true after a line feed, and the erase branch indexes on the strength of it. Every
  // byte fills one cell, so columns are right for plain ASCII text.
  std::vector<std::string> rows(1);
  std::size_t row = 0;
  std::size_t col = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '\r') {
      col = 0;
    } else if (c == '\n') {
      ++row;
      col = 0;
    } else if (c == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
      // Parameters are skipped up to the final byte of the sequence, which lies between 0x40 and
      // 0x7e. The K form alone has an effect, cutting the row at the cursor without moving it;
      // other sequences are passed over without leaving text on the screen.
      std::size_t end = i + 2;
      while (end < bytes.size() && (bytes[end] < 0x40 || bytes[end] > 0x7e)) ++end;
      if (end < bytes.size() && bytes[end] == 'K' && rows[row].size() > col) rows[row].resize(col);
      i = end;
    } else {
      // Wrapping waits for the next character. With 50 columns, the 50th character leaves the
      // cursor at the edge of the same row, so a carriage return still goes back to the start of
      // that row; a 51st character goes to the next row, and a carriage return then no longer
      // reaches the first.
      if (col == columns) {
        ++row;
        col = 0;
      }
      if (rows.size() <= row) rows.resize(row + 1);
      // Writing beyond the end of a row, as after a line was cut by an erase, fills the gap with
      // blanks first.
      if (rows[row].size() <= col) rows[row].resize(col + 1, ' ');
      rows[row][col++] = c;
    }
    if (rows.size() <= row) rows.resize(row + 1);
  }
  // For a row of blanks alone find_last_not_of gives npos, and adding one wraps to 0, so the row
  // becomes empty. Empty rows at the bottom are then dropped, which makes the last element the
  // lowest line with text on it.
  for (std::string& r : rows) r.erase(r.find_last_not_of(' ') + 1);
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  return rows;
}

// The progress bars in what a terminal received: each text drawn after a
// clearing of the line, up to the next control character.
std::vector<std::string> bars_in(std::string_view received) {
  std::vector<std::string> bars;
  for (std::size_t at = 0; at < received.size();) {
    const std::size_t end = received.find_first_of("\r\n\x1b", at);
    const std::string_view text = received.substr(at, end - at);
    // The words of the bar tell it from other output: clearing sequences leave empty pieces
    // between them, and failure lines such as "the file has no preview" lack " files".
    if (text.find(" files") != std::string_view::npos) bars.emplace_back(text);
    if (end == std::string_view::npos) break;
    at = end + 1;
    if (received[end] == '\x1b') at = received.find('K', end) + 1;
  }
  return bars;
}

// Gives each test an empty folder of its own, with "in" and "in/sub" ready for documents, and
// removes it afterwards. The process id in the name keeps test processes that run at the same time
// apart.
class BatchTool : public ::testing::Test {
protected:
  BatchTool() : dir_(fs::temp_directory_path() / ("bw-batch-" + std::to_string(::getpid()))) {
    // Removed before it is made, since an earlier process with the same id may have ended without
    // its destructor and left files behind. An old output would change results, as the batch skips
    // outputs that exist.
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "in" / "sub");
  }
  ~BatchTool() override { fs::remove_all(dir_); }

  [[nodiscard]] std::string at(std::string_view name) const { return (dir_ / name).string(); }

  // Returns the full path, which is the form the tool gets on its command line and repeats in
  // messages and reports. The folder in `name` must exist already, so tests that put a document in
  // "out" create that folder first.
  std::string document(std::string_view name, const bw_test::Document& document) const {
    spill(at(name), document.bytes());
    return at(name);
  }

  // Names of copies (hard links) of one document, in[name]0... on, enough of
  // them, and at least `at_least`, for a batch of them to take about `seconds`
  // with one job on this machine, as a run of eight of them measures it: the
  // bar is drawn at most every 100 ms, and a fixed count of files soon takes
  // less than that on a fast machine.
  std::vector<std::string> copies_lasting(std::string_view name, const bw_test::Document& doc, double seconds,
                                          std::size_t at_least) const {
    const std::string first = document("in/" + std::string(name) + "0.brindlewick", doc);
    std::vector<std::string> names{first};
    const auto add_up_to = [&](std::size_t count) {
      while (names.size() < count) {
        names.push_back(at("in/" + std::string(name) + std::to_string(names.size()) + ".brindlewick"));
        // Links give each input a name, and so an output, of its own without writing the large
        // document again. The tool still opens and decodes every one of them.
        fs::create_hard_link(first, names.back());
      }
    };
    constexpr std::size_t MEASURED = 8;
    add_up_to(MEASURED);
    std::vector<std::string> args = {"thumbnail"};
    args.insert(args.end(), names.begin(), names.end());
    args.insert(args.end(), {"--box", "256", "-d", at("timing"), "-j", "1"});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(tool(args).status, 0);
    // The time of the whole process is divided by eight, so starting the tool is counted in. The
    // run uses one job and the same box as the tests that follow, which keeps the figure
    // comparable with theirs.
    const double each = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / MEASURED;
    fs::remove_all(at("timing"));
    // At 0.005 s a file, half a second needs 101 names; at 0.02 s it needs 26, and an `at_least`
    // of 42 wins. The floor of 0.0001 s prevents a division by zero and holds half a second to
    // about 5000 names. The eight names already there are kept in any case.
    add_up_to(std::max(at_least, static_cast<std::size_t>(seconds / std::max(each, 1e-4)) + 1));
    return names;
  }

  // Runs the tool without a terminal and collects its exit status, standard output and standard
  // error. `args` starts with the subcommand, since the path of the tool is put in front here.
  static bw_test::ProcessResult tool(std::vector<std::string> args) {
    args.insert(args.begin(), BW_PREVIEW_TOOL);
    return bw_test::run_process(args);
  }

  fs::path dir_;
};

std::vector<std::string> listing(const fs::path& dir) { return bw_test::file_names(dir); }

// Mixes six good documents with five inputs that fail for different reasons and runs the same list
// with one worker and with eight. Messages, report order, file names and PNG bytes must not depend
// on which worker finishes first.
TEST_F(BatchTool, FailuresStayWithTheirFilesAndTheJobCountChangesNothing) {
  std::vector<std::string> inputs;
  const std::uint32_t sizes[][2] = {{300, 200}, {17, 90}, {64, 64}, {1, 1}, {500, 3}, {129, 130}};
  for (std::size_t k = 0; k < std::size(sizes); ++k) {
    auto png = preview_png(sizes[k][0], sizes[k][1], static_cast<std::uint8_t>(k * 40));
    bw_test::Document doc;
    // Even documents hold the preview as a blob and odd ones inline, while numbers 0 and 3 are
    // compressed as well, so each way of storing a preview is met both with and without gzip.
    if (k % 2 == 0) {
      doc.preview_blob(png, k).body(R"({"layers":[1,2,3]})");
    } else {
      doc.preview_inline(png);
    }
    inputs.push_back(document("in/good" + std::to_string(k) + ".brindlewick", doc.gzip(k % 3 == 0)));
  }
  const std::string none = document("in/none.brindlewick", bw_test::Document().no_preview());
  const std::string missing = at("in/missing.brindlewick");
  const std::string twin =
      document("in/sub/good0.brindlewick", bw_test::Document().preview_inline(preview_png(2, 2, 0)));
  // A slow failure first: a large preview cut short, so it fails only after most
  // of the decoding, while the quick failures after it are long done.
  bw_test::PngBytes cut = preview_png(1000, 1000, 9);
  cut.resize(cut.size() - 2000);
  const std::string slow = document("in/slow.brindlewick", bw_test::Document().preview_blob(cut));
  // The expected message comes from the library, called in this process with the same box, so the
  // test does not depend on the wording of the decoder's error.
  const auto slow_failure = brindlewick_quicklook::finder_thumbnail(slow, 48, 40);
  ASSERT_FALSE(slow_failure);
  // The final order is slow, good0, good1, none, good2, missing, good3, good4, good5, twin and the
  // folder. The report checks below use these positions: 1 is good0, 3 is none, 5 is missing, and
  // the twin is last but one.
  inputs.insert(inputs.begin(), slow);
  inputs.insert(inputs.begin() + 3, none);
  inputs.insert(inputs.begin() + 5, missing);
  inputs.push_back(twin);
  // The trailing slash leaves the path without a file name, so no output name can be made from it.
  inputs.push_back(at("in/"));

  std::map<std::string, bw_test::ProcessResult> runs;
  for (std::string jobs : {"1", "8"}) {
    std::vector<std::string> args = {
        "thumbnail", "--box", "48x40", "-d", at("out" + jobs), "-j", jobs, "--report", at("report" + jobs + ".jsonl")};
    args.insert(args.begin() + 1, inputs.begin(), inputs.end());
    runs[jobs] = tool(args);
  }

  const std::string p = "brindlewick-preview: ";
  const bw_test::ProcessResult& one = runs["1"];
  EXPECT_EQ(one.status, 1);
  EXPECT_EQ(one.out, "");
  EXPECT_EQ(one.err, p + slow + ": " + slow_failure.error().message() + "\n" +  //
                         p + none + ": the file has no preview\n" +                //
                         p + missing + ": can't read the file: No such file or directory (os error 2)\n" + p + twin +
                         ": another input already writes " + at("out1/good0.png") + "\n" +  //
                         p + at("in/") + ": no file name to name the output after\n");
  EXPECT_EQ(runs["8"].status, 1);
  // The two runs write to different folders, and the message about the twin names its output, so
  // the folder name is evened out before the comparison.
  EXPECT_EQ(replaced(runs["8"].err, "out8", "out1"), one.err) << "failures are told in input order";

  const std::vector<std::string> written = {"good0.png", "good1.png", "good2.png",
                                            "good3.png", "good4.png", "good5.png"};
  ASSERT_EQ(listing(at("out1")), written);
  ASSERT_EQ(listing(at("out8")), written);
  for (std::size_t k = 0; k < written.size(); ++k) {
    SCOPED_TRACE(written[k]);
    const std::string png = slurp(at("out1/" + written[k]));
    EXPECT_EQ(slurp(at("out8/" + written[k])), png);
    auto expected = brindlewick_quicklook::finder_thumbnail(at("in/good" + std::to_string(k) + ".brindlewick"), 48, 40);
    ASSERT_TRUE(expected);
    std::uint32_t width = 0, height = 0;
    // Pixels are compared rather than file bytes, so the check does not depend on how the PNG was
    // compressed. Comparing inside EXPECT_TRUE keeps a mismatch from printing the whole pixel
    // vectors.
    EXPECT_TRUE(rgba_of_png(png, width, height) == expected->pixels);
    EXPECT_EQ(width, expected->width);
    EXPECT_EQ(height, expected->height);
  }

  // The report: one line per input, in input order, the same for both job counts but for timings.
  std::map<std::string, std::vector<Fields>> reports;
  for (std::string jobs : {"1", "8"}) {
    for (const std::string& line : lines_of(slurp(at("report" + jobs + ".jsonl")))) {
      auto fields = parse_report_line(line);
      ASSERT_TRUE(fields) << line;
      (*fields)["ms"] = std::nullopt;
      // The output is null for an input that failed, and the message is null for one that was
      // written, so each is rewritten only when it holds text.
      if ((*fields)["output"]) (*fields)["output"] = replaced(*(*fields)["output"], "out8", "out1");
      if ((*fields)["message"]) (*fields)["message"] = replaced(*(*fields)["message"], "out8", "out1");
      reports[jobs].push_back(*fields);
    }
  }
  const std::vector<Fields>& report = reports["1"];
  EXPECT_EQ(reports["8"], report);
  ASSERT_EQ(report.size(), inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) EXPECT_EQ(report[i].at("input"), inputs[i]);
  EXPECT_EQ(report[0].at("error"), "PreviewUnreadable");
  const Fields first = report[1];
  EXPECT_EQ(first.at("output"), at("out1/good0.png"));
  EXPECT_EQ(first.at("outcome"), "written");
  // A 300 by 200 preview in a 48 by 40 box is limited by its width: 48/300 is 0.16 and 40/200 is
  // 0.2, and the smaller factor gives 48 by 32.
  EXPECT_EQ(first.at("thumbnail_width"), "48");
  EXPECT_EQ(first.at("thumbnail_height"), "32");
  EXPECT_EQ(first.at("preview_width"), "300");
  EXPECT_EQ(first.at("preview_height"), "200");
  EXPECT_EQ(first.at("error"), std::nullopt);
  EXPECT_EQ(first.at("message"), std::nullopt);
  const Fields no_preview = report[3];
  EXPECT_EQ(no_preview.at("outcome"), "failed");
  EXPECT_EQ(no_preview.at("error"), "NoPreview");
  EXPECT_EQ(no_preview.at("format_error"), std::nullopt);
  EXPECT_EQ(no_preview.at("output"), std::nullopt) << "a failed input has no output";
  EXPECT_EQ(no_preview.at("thumbnail_width"), std::nullopt);
  EXPECT_EQ(no_preview.at("preview_width"), std::nullopt);
  EXPECT_EQ(report[5].at("error"), "ReadFailed");
  const Fields collision = report[inputs.size() - 2];
  EXPECT_EQ(collision.at("outcome"), "failed");
  EXPECT_EQ(collision.at("output"), std::nullopt);
  // The twin was turned down by the batch because its output name was taken, not by the preview
  // service, so there is a message but no error name.
  EXPECT_EQ(collision.at("error"), std::nullopt);
  EXPECT_EQ(report.back().at("output"), std::nullopt);
}

// Goes through the same folder twice, first without -f and then with it. The file c.png lies there
// from the start, but its input joins in the second run, where it fails and must not cost the old
// file.
TEST_F(BatchTool, ExistingOutputsAreSkippedUnlessForced) {
  const std::string a = document("in/a.brindlewick", bw_test::Document().preview_blob(preview_png(8, 8, 1)));
  const std::string b = document("in/b.brindlewick", bw_test::Document().preview_blob(preview_png(8, 4, 2)));
  const std::string garbage = document("in/c.brindlewick", bw_test::Document().json("hello"));
  fs::create_directories(at("out"));
  spill(at("out/a.png"), bw_test::to_bytes("keep"));
  spill(at("out/c.png"), bw_test::to_bytes("keep"));

  auto skipped = tool({"thumbnail", a, b, "--box", "8x8", "-d", at("out"), "--report", "-"});
  EXPECT_EQ(skipped.status, 0) << "a skip is no failure";
  EXPECT_EQ(skipped.err, "");
  EXPECT_EQ(slurp(at("out/a.png")), "keep");
  const auto lines = lines_of(skipped.out);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(parse_report_line(lines[0])->at("outcome"), "skipped");
  EXPECT_EQ(parse_report_line(lines[0])->at("message"), "the output already exists");
  EXPECT_EQ(parse_report_line(lines[1])->at("outcome"), "written");
  EXPECT_EQ(listing(at("out")), (std::vector<std::string>{"a.png", "b.png", "c.png"}));

  // The status is 1 because of the garbage document alone: a.png is replaced and b.png, written by
  // the first run, is written again.
  auto forced = tool({"thumbnail", a, b, garbage, "--box", "8x8", "-d", at("out"), "-f", "--report", "-"});
  EXPECT_EQ(forced.status, 1);
  EXPECT_TRUE(slurp(at("out/a.png")).starts_with("\x89PNG"));
  EXPECT_EQ(slurp(at("out/c.png")), "keep") << "a failed input leaves its old output alone";
  auto failure = parse_report_line(lines_of(forced.out).at(2));
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->at("error"), "Format");
  EXPECT_EQ(failure->at("format_error"), "NotNative");
  EXPECT_EQ(listing(at("out")), (std::vector<std::string>{"a.png", "b.png", "c.png"})) << "no temporary left";
}

TEST_F(BatchTool, ReportIsValidJsonWhateverBytesAPathHolds) {
  // Holds what JSON has to escape, a quote, a backslash, a newline, a tab and the control byte
  // 0x01, and also 0xe9, which is not valid UTF-8 on its own.
  const std::string name = "we\"ird\\ \n\t\xe9\x01";
  const std::string doc =
      document("in/" + name + ".brindlewick", bw_test::Document().preview_inline(preview_png(3, 3, 3)));
  auto run = tool({"thumbnail", doc, "--box", "3x3", "-d", at("out"), "--report", "-"});
  EXPECT_EQ(run.status, 0) << run.err;
  ASSERT_TRUE(run.out.ends_with("\n"));
  const std::string line = run.out.substr(0, run.out.size() - 1);
  // The line end was taken off above, so a raw newline from the file name would fail here. The
  // range works whether char is signed or not: 0xe9 is either negative or above 0x7e, and has to
  // arrive escaped in both cases.
  EXPECT_TRUE(std::ranges::all_of(line, [](char c) { return c >= 0x20 && c < 0x7f; })) << line;
  auto fields = parse_report_line(line);
  ASSERT_TRUE(fields) << line;
  EXPECT_EQ(fields->at("input"), doc);
  EXPECT_EQ(fields->at("output"), at("out/" + name + ".png"));
  EXPECT_TRUE(fs::exists(at("out/" + name + ".png")));
}

TEST_F(BatchTool, ProgressBarOnATerminalGivesWayToFailureLinesAndIsClearedAtTheEnd) {
  const std::string none = document("in/none.brindlewick", bw_test::Document().no_preview());
  const std::string a = document("in/a.brindlewick", bw_test::Document().preview_blob(preview_png(30, 20, 0)));
  const std::string b = document("in/b.brindlewick", bw_test::Document().preview_blob(preview_png(20, 30, 0)));
  // No size is given, so the terminal reports a width of 0 and the bar has to be drawn without
  // knowing it. The failing input comes first with a single job, so its message has to displace a
  // bar that is already on the screen.
  auto [status, terminal] = run_on_terminal({"thumbnail", none, a, b, "--box", "16x16", "-d", at("out"), "-j", "1"});
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(terminal.starts_with("[....................] 0/3 files, 0 failed, -- files/s, --:-- left")) << terminal;
  EXPECT_NE(terminal.find("\r\x1b[Kbrindlewick-preview: " + none + ": the file has no preview\n"), std::string::npos)
      << terminal;
  const std::string last_line = terminal.substr(terminal.rfind('\n') + 1);
  // Whatever follows the last line feed is either nothing or ends by returning to the first column
  // and erasing, so no bar is left in front of the shell's prompt.
  EXPECT_TRUE(last_line.empty() || last_line.ends_with("\r\x1b[K")) << "the bar is cleared: " << last_line;
  EXPECT_EQ(listing(at("out")), (std::vector<std::string>{"a.png", "b.png"}));
}

// Under a terminal 50 and 120 columns wide: every bar fits on its line, and
// what stays on the screen is the failures and one summary line, with no
// trace of a bar; a run that only skips still says what it did.
TEST_F(BatchTool, OnANarrowOrWideTerminalTheRunEndsWithOneSummaryLineAndNoStaleBar) {
  // Long enough for several bars, with a failure after every seven files.
  const std::vector<std::string> big =
      copies_lasting("d", bw_test::Document().preview_blob(preview_png(600, 600, 5)), 0.5, 42);
  std::vector<std::string> args = {"thumbnail"};
  std::size_t failures = 0;
  for (std::size_t i = 0; i < big.size(); ++i) {
    args.push_back(big[i]);
    // A document without a preview follows each seventh good one: 42 good files give 6 failures,
    // after those with index 6, 13 and so on up to 41.
    if (i % 7 == 6) {
      args.push_back(document("in/none" + std::to_string(i) + ".brindlewick", bw_test::Document().no_preview()));
      ++failures;
    }
  }
  const std::size_t written = big.size();
  for (const unsigned short columns : {std::uint16_t{50}, std::uint16_t{120}}) {
    SCOPED_TRACE(columns);
    // Each width gets an output folder of its own; in a shared one the second width would find
    // every thumbnail there and skip the work that draws the bars.
    const std::string out = at("out" + std::to_string(columns));
    std::vector<std::string> run = args;
    run.insert(run.end(), {"--box", "256", "-d", out, "-j", "1"});
    auto [status, received] = run_on_terminal(run, {columns, std::nullopt, nullptr});
    EXPECT_EQ(status, 1);
    const auto bars = bars_in(received);
    // At least two bars must have been drawn, or the width check below would pass without having
    // looked at anything.
    EXPECT_GE(bars.size(), 2u) << received;
    for (const std::string& bar : bars) EXPECT_LT(bar.size(), columns) << bar;

    // The screen is what the failure lines and the summary alone would leave.
    const std::vector<std::string> rows = screen(received, columns);
    ASSERT_FALSE(rows.empty());
    const std::string& summary = rows.back();
    std::string clean;
    for (std::size_t i = 1; i < args.size(); ++i) {
      if (args[i].find("/none") != std::string::npos)
        clean += "brindlewick-preview: " + args[i] + ": the file has no preview\n";
    }
    // The expected text is replayed through the same screen model, so failure lines longer than 50
    // columns wrap alike on both sides. Any remains of a bar would show as an extra row or as
    // extra characters.
    EXPECT_EQ(rows, screen(clean + summary + "\n", columns)) << received;
    EXPECT_TRUE(summary.starts_with(std::to_string(written) + " written, 0 skipped")) << summary;
    EXPECT_NE(summary.find(", " + std::to_string(failures) + " failed, "), std::string::npos) << summary;
    EXPECT_LT(summary.size(), columns);
    if (columns == 120) EXPECT_TRUE(summary.ends_with(" s elapsed")) << summary;

    // Every output is there now: the run skips them all, and says so.
    run.push_back("--report=" + at("r.jsonl"));
    // The same command without -f, now with a report. The documents without a preview fail again,
    // so the status stays 1 although every good file is skipped.
    auto [again_status, again] = run_on_terminal(run, {columns, std::nullopt, nullptr});
    EXPECT_EQ(again_status, 1);
    const std::vector<std::string> again_rows = screen(again, columns);
    ASSERT_FALSE(again_rows.empty());
    EXPECT_TRUE(again_rows.back().starts_with("0 written, " + std::to_string(written) + " skipped"))
        << again_rows.back();
  }
}

// A terminal made narrower during the run gets bars that fit its new width.
TEST_F(BatchTool, TheBarFollowsATerminalThatNarrows) {
  // Enough work for several bars after the narrowing (one each 100 ms).
  std::vector<std::string> args =
      copies_lasting("d", bw_test::Document().preview_blob(preview_png(1000, 1000, 6)), 0.8, 48);
  // Taken while the list holds nothing but file names; the subcommand and the options added next
  // would otherwise be counted as files.
  const std::size_t files = args.size();
  args.insert(args.begin(), "thumbnail");
  args.insert(args.end(), {"--box", "256", "-d", at("out"), "-j", "1"});
  std::size_t narrowed_at = 0;
  auto [status, received] = run_on_terminal(args, {120, 50, &narrowed_at});
  EXPECT_EQ(status, 0);
  ASSERT_GT(narrowed_at, 0u);
  const auto before = bars_in(received.substr(0, narrowed_at));
  ASSERT_FALSE(before.empty());
  // A first bar of at least 50 characters shows that the narrower terminal really calls for a
  // shorter one; otherwise the checks below would prove nothing.
  EXPECT_GE(before.front().size(), 50u) << "the wide terminal had the full bar";
  // The bar drawn as the terminal narrowed may still be a wide one; every later one fits.
  const auto after = bars_in(received.substr(narrowed_at));
  ASSERT_GE(after.size(), 2u) << received;
  // Starts at the second bar, as the first may have been put together before the new width was
  // seen. The comparison is strict, so the last column stays free and the cursor does not reach
  // the edge.
  for (std::size_t i = 1; i < after.size(); ++i) EXPECT_LT(after[i].size(), 50u) << after[i];
  const std::vector<std::string> rows = screen(received.substr(narrowed_at), 50);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.size(), 1u) << received;
  EXPECT_TRUE(rows.back().starts_with(std::to_string(files) + " written, 0 skipped, 0 failed, ")) << rows.back();
}

// Separates two kinds of failure by exit status. Command lines that make no sense, such as two
// files without a folder, two files for one -o, or a job count of 0 or "many", give 2; a
// well-formed command that meets an unusable path gives 1.
TEST_F(BatchTool, CommandLinesThatCannotRunAndFoldersThatCannotBeUsed) {
  const std::string a = document("in/a.brindlewick", bw_test::Document().preview_blob(preview_png(2, 2, 0)));
  for (std::vector<std::string> args : {std::vector<std::string>{"thumbnail", a, a, "--box", "8x8"},
                                        {"thumbnail", a, a, "--box", "8x8", "-o", at("x.png")},
                                        {"thumbnail", a, "--box", "8x8", "-d", at("out"), "--jobs", "0"},
                                        {"thumbnail", a, "--box", "8x8", "-d", at("out"), "--jobs", "many"}}) {
    auto run = tool(args);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_TRUE(run.err.starts_with("brindlewick-preview: ")) << run.err;
  }
  // The last two command lines named this folder, so its absence shows that the arguments are
  // checked before any folder is made.
  EXPECT_FALSE(fs::exists(at("out")));

  auto not_folder = tool({"thumbnail", a, "--box", "8x8", "-d", a});
  EXPECT_EQ(not_folder.status, 1);
  EXPECT_EQ(not_folder.err, "brindlewick-preview: " + a + ": can't use the output folder: not a folder\n");

  auto no_report = tool({"thumbnail", a, "--box", "8x8", "-d", at("out"), "--report", at("nowhere/r.jsonl")});
  EXPECT_EQ(no_report.status, 1);
  EXPECT_EQ(no_report.err, "brindlewick-preview: " + at("nowhere/r.jsonl") +
                               ": can't write the report: No such file or directory (os error 2)\n");
  EXPECT_EQ(listing(at("out")), std::vector<std::string>{}) << "nothing is done when the report can't be written";
}

TEST_F(BatchTool, AnInputThatWouldBeAnOutputFailsAndTheOthersGoOn) {
  // x.png is an input in the output folder, and the output of x.brindlewick too.
  fs::create_directories(at("out"));
  const std::string picture = at("out/x.png");
  spill(picture, bw_test::to_bytes("an input, not to be replaced"));
  const std::string x = document("in/x.brindlewick", bw_test::Document().preview_blob(preview_png(4, 4, 1)));
  const std::string a = document("in/a.brindlewick", bw_test::Document().preview_blob(preview_png(4, 4, 2)));
  // Its own output, under another spelling of the folder.
  const std::string own = document("out/own.png", bw_test::Document().preview_blob(preview_png(4, 4, 3)));
  // -f is needed here: without it the existing x.png and own.png could be passed over as already
  // written, and the check for an output that is also an input would not be put to the test.
  auto run = tool(
      {"thumbnail", x, picture, a, at("in/../out/own.png"), "--box", "4x4", "-d", at("out"), "-f", "--report", "-"});
  EXPECT_EQ(run.status, 1);
  const std::string p = "brindlewick-preview: ";
  // x fails because its output is another input. The picture then fails too, since x, earlier in
  // the list, keeps its claim on the name x.png even though it wrote nothing. The third path
  // differs from its output in spelling, so comparing the path strings would not have caught it.
  EXPECT_EQ(run.err, p + x + ": the output " + picture + " is the same file as the input " + picture + "\n" + p +
                         picture + ": another input already writes " + picture + "\n" + p + at("in/../out/own.png") +
                         ": the output " + at("out/own.png") + " is the same file as the input " +
                         at("in/../out/own.png") + "\n");
  EXPECT_EQ(slurp(picture), "an input, not to be replaced");
  EXPECT_TRUE(slurp(at("out/a.png")).starts_with("\x89PNG"));
  EXPECT_EQ(slurp(own), bw_test::to_string(bw_test::Document().preview_blob(preview_png(4, 4, 3)).bytes()));
  EXPECT_EQ(lines_of(run.out).size(), 4u);
  EXPECT_EQ(listing(at("out")), (std::vector<std::string>{"a.png", "own.png", "x.png"}));
}

// The report may not land on an input, whether named directly or through a symbolic link, nor on a
// file the batch is going to write. The refusal comes before any work, so the output folder stays
// empty and serves all the cases in turn.
TEST_F(BatchTool, AReportThatWouldOverwriteAnInputOrAnOutputIsRefusedFirst) {
  const bw_test::Document doc = bw_test::Document().preview_blob(preview_png(4, 4, 1));
  const std::string a = document("in/a.brindlewick", doc);
  fs::create_directories(at("out"));
  fs::create_symlink(a, at("link.jsonl"));
  const std::string p = "brindlewick-preview: ";
  const struct {
    std::string report, clash;
  } cases[] = {
      {a, "the input " + a},
      {at("link.jsonl"), "the input " + a},
      // Not there yet, but the batch would make it.
      {at("out/a.png"), "the output " + at("out/a.png")},
  };
  for (const auto& c : cases) {
    auto run = tool({"thumbnail", a, "--box", "4x4", "-d", at("out"), "--report", c.report});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              p + c.report + ": can't write the report: it is the same file as " + c.clash + "; nothing was written\n");
    // Compared with the document's bytes, because a report opened for writing would already have
    // truncated the input, directly or through the link.
    EXPECT_EQ(slurp(a), bw_test::to_string(doc.bytes()));
    EXPECT_EQ(listing(at("out")), std::vector<std::string>{});
  }
}

TEST_F(BatchTool, AReaderThatGoesAwayFailsTheReportAndLeavesNoTemporary) {
  std::vector<std::string> args = {"thumbnail"};
  for (int i = 0; i < 40; ++i) {
    args.push_back(document("in/d" + std::to_string(i) + ".brindlewick",
                            bw_test::Document().preview_blob(preview_png(64, 64, static_cast<std::uint8_t>(i)))));
  }
  args.insert(args.end(), {"--box", "64x64", "-d", at("out"), "-j", "4", "--report", "-"});
  // The reader takes one byte and leaves; the tool is told by EPIPE, not killed by SIGPIPE.
  std::vector<std::string> argv = {"/bin/sh", "-c", "\"$0\" \"$@\" | head -c 1 >/dev/null", BW_PREVIEW_TOOL};
  // After the script the shell takes the tool's path as $0 and the remaining words as "$@", so
  // paths reach the tool without being quoted into the script. The exit status is that of head,
  // the last command of the pipe, and says nothing about the tool.
  argv.insert(argv.end(), args.begin(), args.end());
  (void)bw_test::run_process(argv);
  for (const std::string& name : listing(at("out"))) EXPECT_FALSE(name.starts_with(".brindlewick-preview-")) << name;
  // Every thumbnail is still made: only the report failed.
  EXPECT_EQ(listing(at("out")).size(), 40u);
}

// Starts the tool on its own and, once a temporary file shows in `out`, stops
// it with `signal_number`; gives how it ended (-1 when no temporary was seen).
int stop_while_writing(std::vector<std::string> args, const fs::path& out, int signal_number) {
  args.insert(args.begin(), BW_PREVIEW_TOOL);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Both streams go to /dev/null, since nobody reads them here and a full pipe could hold the tool
  // up.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const bool started = posix_spawn(&pid, BW_PREVIEW_TOOL, &actions, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  if (!started) return -1;
  bool seen = false;
  // Polls without sleeping, because a temporary file may exist only briefly. The limit on the
  // rounds ends the search when none ever shows up.
  for (int poll = 0; poll < 200'000 && !seen; ++poll) {
    // With an error code, a folder that can't be opened gives an empty listing for this round
    // instead of an exception.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(out, ec)) {
      if (entry.path().filename().string().starts_with(".brindlewick-preview-")) seen = true;
    }
    int status = 0;
    // A successful waitpid has already collected the child, so the function has to return here:
    // its id may belong to another process by the time of the kill below.
    if (!seen && ::waitpid(pid, &status, WNOHANG) == pid) return -1;  // done before a temporary was seen
  }
  ::kill(pid, signal_number);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // When the rounds ran out with no temporary seen, the tool was still stopped and collected
  // above, so no child is left running.
  if (!seen) return -1;
  // Adding 256 keeps ordinary exits apart from signal numbers: an exit with status 2 gives 258,
  // while an end by SIGINT gives 2.
  return WIFSIGNALED(status) ? WTERMSIG(status) : 256 + WEXITSTATUS(status);
}

TEST_F(BatchTool, AnInterruptedBatchRemovesItsTemporaries) {
  // Large outputs, so that each spends a while as a temporary file.
  const bw_test::Document big = bw_test::Document().preview_blob(preview_png(700, 700, 9));
  std::vector<std::string> args = {"thumbnail"};
  for (int i = 0; i < 60; ++i) args.push_back(document("in/d" + std::to_string(i) + ".brindlewick", big));
  args.insert(args.end(), {"--box", "700x700", "-d", at("out"), "-j", "2"});
  fs::create_directories(at("out"));
  for (const int signal_number : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal_number);
    // Thumbnails finished before the first signal would be skipped in the second round, leaving
    // less work and fewer temporaries to catch, so each signal starts with an empty folder.
    fs::remove_all(at("out"));
    fs::create_directories(at("out"));
    const int ended = stop_while_writing(args, at("out"), signal_number);
    if (ended == -1) GTEST_SKIP() << "the batch ended before a temporary file could be seen";
    // The tool must die of the signal itself after cleaning up, so that a calling shell sees an
    // interrupted command and not an ordinary exit.
    EXPECT_EQ(ended, signal_number) << "ends as the signal would";
    for (const std::string& name : listing(at("out"))) EXPECT_FALSE(name.starts_with(".brindlewick-preview-")) << name;
  }
}

// One NUL-separated list, split over three runs: every input is worked on by
// exactly one of them, an output name is decided over the whole list whichever
// run holds the input, and the three reports concatenate into one line per input.
TEST_F(BatchTool, ShardsOfOneListSplitItWithNoInputTwiceAndNoneLeftOut) {
  std::vector<std::string> inputs;
  std::string list;
  for (int k = 0; k < 7; ++k) {
    // The fourth name contains a newline, which would split it in two in a list separated by
    // lines; with NUL as the separator it stays one input.
    const std::string name = "in/d" + std::to_string(k) + (k == 3 ? "\nx" : "") + ".brindlewick";
    inputs.push_back(
        document(name, bw_test::Document().preview_blob(preview_png(10, 6, static_cast<std::uint8_t>(k)))));
  }
  // Its output name is the first input's, which another shard works on.
  inputs.push_back(document("in/sub/d0.brindlewick", bw_test::Document().preview_inline(preview_png(2, 2, 0))));
  for (const std::string& input : inputs) list += input + '\0';
  spill(at("list"), bw_test::to_bytes(list));

  std::vector<std::string> reported;
  for (int k = 1; k <= 3; ++k) {
    const std::string report = at("report" + std::to_string(k) + ".jsonl");
    auto run = tool({"thumbnail", "--files-from", at("list"), "--null", "--shard", std::to_string(k) + "/3", "--box",
                     "8x8", "-d", at("out"), "--report", report});
    // Shard 2 alone fails, because it holds the eighth and last input. Dealing the list out in
    // turn gives it inputs 2, 5 and 8, while the first input, which owns the name d0.png, is with
    // shard 1.
    EXPECT_EQ(run.status, k == 2 ? 1 : 0) << run.err;
    for (const std::string& line : lines_of(slurp(report))) {
      auto fields = parse_report_line(line);
      ASSERT_TRUE(fields) << line;
      reported.push_back(*fields->at("input"));
      if (*fields->at("input") == inputs.back()) {
        EXPECT_EQ(fields->at("message"), "another input already writes " + at("out/d0.png"));
      }
    }
  }
  std::vector<std::string> expected = inputs;
  std::ranges::sort(expected);
  std::ranges::sort(reported);
  // Both sides are sorted, as the reports are collected shard by shard and not in list order.
  // Duplicates are kept, so an input worked on twice fails the comparison just as one left out
  // does.
  EXPECT_EQ(reported, expected);
  EXPECT_EQ(listing(at("out")),
            (std::vector<std::string>{"d0.png", "d1.png", "d2.png", "d3\nx.png", "d4.png", "d5.png", "d6.png"}));
}

TEST_F(BatchTool, AListOnStandardInputAddsToTheFilesOfTheCommandLine) {
  const std::string a = document("in/a.brindlewick", bw_test::Document().preview_blob(preview_png(8, 8, 1)));
  const std::string b = document("in/b.brindlewick", bw_test::Document().preview_blob(preview_png(8, 4, 2)));
  const std::string c = document("in/c.brindlewick", bw_test::Document().preview_inline(preview_png(4, 8, 3)));
  // The list has an empty line in the middle and no newline after its last name: the first must
  // not become an input, and the second must not lose one.
  spill(at("list"), bw_test::to_bytes(b + "\n\n" + c));
  auto run =
      bw_test::run_process({"/bin/sh", "-c", "exec \"$0\" \"$@\" < '" + at("list") + "'", BW_PREVIEW_TOOL, "thumbnail",
                            a, "--files-from", "-", "--box", "8x8", "-d", at("out"), "--report", "-"});
  EXPECT_EQ(run.status, 0) << run.err;
  std::vector<std::string> order;
  for (const std::string& line : lines_of(run.out)) order.push_back(*parse_report_line(line)->at("input"));
  // The file from the command line comes first and the listed ones follow in the order of the
  // list.
  EXPECT_EQ(order, (std::vector<std::string>{a, b, c}));

  // A list that can't be read ends the whole run with status 1 and one message, whatever the
  // subcommand; here it is info.
  auto missing = tool({"info", "--files-from", at("no-list")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "brindlewick-preview: " + at("no-list") +
                             ": can't read the list of files: No such file or directory (os error 2)\n");
}

TEST_F(BatchTool, TheListOfFilesIsNeverAnOutputNorTheReport) {
  const std::string a = document("in/a.brindlewick", bw_test::Document().preview_blob(preview_png(4, 4, 1)));
  const std::string b = document("in/b.brindlewick", bw_test::Document().preview_blob(preview_png(4, 4, 2)));
  fs::create_directories(at("out"));
  // The list lies where a's thumbnail would go.
  const std::string list = at("out/a.png");
  spill(list, bw_test::to_bytes(a + "\n" + b + "\n"));
  const std::string p = "brindlewick-preview: ";

  // Naming the list as the report is refused before anything is written, as with an input.
  auto report = tool({"thumbnail", "--files-from", list, "--box", "4x4", "-d", at("out"), "--report", list});
  EXPECT_EQ(report.status, 1);
  EXPECT_EQ(report.err,
            p + list + ": can't write the report: it is the same file as the list " + list + "; nothing was written\n");

  // Even with -f the thumbnail of a may not replace the list, which has the very name it would
  // get. That fails a alone, and b is still written.
  auto forced = tool({"thumbnail", "--files-from", list, "--box", "4x4", "-d", at("out"), "-f"});
  EXPECT_EQ(forced.status, 1);
  EXPECT_EQ(forced.err, p + a + ": the output " + list + " is the same file as the list " + list + "\n");
  // Both runs are over by now, so this one check shows that neither the report nor the thumbnail
  // touched the list.
  EXPECT_EQ(slurp(list), a + "\n" + b + "\n");
  EXPECT_TRUE(slurp(at("out/b.png")).starts_with("\x89PNG"));
}

}  // namespace
