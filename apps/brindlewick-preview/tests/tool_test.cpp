// brindlewick-preview as a user runs it: a separate process, its streams, its exit status and its files.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <spng.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

#include "brindlewick_frontend/os_error.hpp"
#include "brindlewick_quicklook/thumbnail.hpp"
#include "bw_test/document.hpp"
#include "bw_test/files.hpp"
#include "bw_test/png.hpp"
#include "bw_test/process.hpp"

namespace {

namespace fs = std::filesystem;

using Outcome = bw_test::ProcessResult;

// Reads the file byte for byte. A file that can't be opened gives an empty string, so a comparison
// with non-empty content fails as it should. On a FIFO it reads until the writing end is closed.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Gives each test a scratch folder and removes it with its contents afterwards. The folder is
// named after the process, so test processes running side by side stay apart, while tests in one
// process reuse the same path one after another and rely on the destructor to start out empty.
class Tool : public ::testing::Test {
protected:
  Tool() : dir_(fs::temp_directory_path() / ("bw-tool-" + std::to_string(::getpid()))) { fs::create_directories(dir_); }
  ~Tool() override { fs::remove_all(dir_); }

  // Only joins the names: nothing is created or normalised, so tests can use it for missing files
  // and for paths such as "sub/../doc.brindlewick".
  [[nodiscard]] std::string at(std::string_view name) const { return (dir_ / name).string(); }

  // Runs the tool as a separate process, its streams captured.
  static Outcome run(std::vector<std::string> args) {
    // The tool's path goes first, where a program expects its own name. The vector was passed by
    // value, so the caller's list stays as it was and can be used again.
    args.insert(args.begin(), BW_PREVIEW_TOOL);
    return bw_test::run_process(args);
  }

  // The files in the scratch folder, so a test can see that no temporary was left behind.
  [[nodiscard]] std::vector<std::string> listing() const { return bw_test::file_names(dir_); }

  fs::path dir_;
};

// A 4 x 2 RGB picture.
bw_test::PngBytes preview_png() {
  bw_test::PngImage image;
  image.width = 4;
  image.height = 2;
  image.color_type = bw_test::PNG_RGB;
  // The 24 bytes are 2 rows of 4 pixels with 3 channels each, without the filter byte that PNG
  // puts before a row. The pixels differ so that swapped channels or rows would show.
  image.rows = {255, 0, 0, 0,   255, 0,   0,   0,   255, 9, 9, 9,  //
                1,   2, 3, 250, 251, 252, 128, 128, 128, 0, 0, 0};
  return image.encode();
}
// Shared by the tests below, several of which hold its 4 x 2 size in their expected text, so a
// change to the picture has to reach them too.
const bw_test::PngBytes PREVIEW = preview_png();

// The stream is a temporary, so it is flushed and closed at the end of the statement, before the
// path is returned and the tool can open the file. Returning the path lets a test write the file
// and name it in one step.
std::string write_document(const std::string& path, const bw_test::Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

// Decodes a PNG held in memory and returns its pixels, or an empty vector if the header is not
// 8-bit RGBA or decoding fails. width and height are set only once the header is accepted, so
// callers start them at 0.
std::vector<std::uint8_t> rgba_of_png(const std::string& png, std::uint32_t& width, std::uint32_t& height) {
  std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(0), spng_ctx_free);
  spng_set_png_buffer(ctx.get(), png.data(), png.size());
  spng_ihdr ihdr{};
  if (spng_get_ihdr(ctx.get(), &ihdr) != 0 || ihdr.color_type != SPNG_COLOR_TYPE_TRUECOLOR_ALPHA ||
      ihdr.bit_depth != 8) {
    return {};
  }
  width = ihdr.width;
  height = ihdr.height;
  // Widening the first factor makes the whole product size_t, so it is not computed in 32 bits.
  // The size fits because the check above let through only 4 channels of one byte, and
  // SPNG_FMT_PNG keeps the file's own format.
  std::vector<std::uint8_t> pixels(std::size_t{width} * height * 4);
  if (spng_decode_image(ctx.get(), pixels.data(), pixels.size(), SPNG_FMT_PNG, 0) != 0) return {};
  return pixels;
}

TEST_F(Tool, ExtractWritesTheStoredBytesAndNothingElse) {
  const std::string doc =
      write_document(at("doc.brindlewick"), bw_test::Document().preview_blob(PREVIEW, 9).gzip().bytes());
  const std::string stored = bw_test::to_string(PREVIEW);

  Outcome to_stdout = run({"extract", doc});
  EXPECT_EQ(to_stdout.status, 0) << to_stdout.err;
  EXPECT_EQ(to_stdout.out, stored);
  EXPECT_EQ(to_stdout.err, "");
  // "-" names standard output explicitly and must give the same bytes as leaving out -o.
  EXPECT_EQ(run({"extract", doc, "-o", "-"}).out, stored);

  Outcome to_file = run({"extract", doc, "-o", at("out.png")});
  EXPECT_EQ(to_file.status, 0) << to_file.err;
  // Joining the two streams checks with one comparison that both are empty.
  EXPECT_EQ(to_file.out + to_file.err, "");
  EXPECT_EQ(slurp(at("out.png")), stored);
  EXPECT_EQ(listing(), (std::vector<std::string>{"doc.brindlewick", "out.png"}));
}

TEST_F(Tool, ThumbnailPngHoldsExactlyTheThumbnailsPixels) {
  const std::string doc = write_document(at("doc.brindlewick"), bw_test::Document().preview_blob(PREVIEW).bytes());
  // The text for the tool and the numbers for the library call must describe the same box, since
  // the expected pixels are computed in this process from w and h. The boxes cover enlarging, the
  // picture's own size and a fractional one.
  for (auto [box, w, h] : {std::tuple{"7x7", 7.0, 7.0}, {"4x2", 4.0, 2.0}, {"100.7x3.5", 100.7, 3.5}}) {
    SCOPED_TRACE(box);
    Outcome outcome = run({"thumbnail", doc, "--box", box, "-o", at("t.png")});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out + outcome.err, "");
    auto expected = brindlewick_quicklook::finder_thumbnail(doc, w, h);
    ASSERT_TRUE(expected) << expected.error();
    std::uint32_t width = 0, height = 0;
    // This call also fills width and height for the two checks after it. Comparing inside
    // EXPECT_TRUE keeps a mismatch from printing the pixel vectors.
    EXPECT_TRUE(rgba_of_png(slurp(at("t.png")), width, height) == expected->pixels);
    EXPECT_EQ(width, expected->width);
    EXPECT_EQ(height, expected->height);
  }
  Outcome piped = run({"thumbnail", doc, "--box", "8x8"});
  std::uint32_t width = 0, height = 0;
  // The 4 x 2 picture grows to 8 x 4 to fit the 8 x 8 box with its shape kept, at 4 bytes a pixel:
  // 128 bytes.
  EXPECT_EQ(rgba_of_png(piped.out, width, height).size(), 8u * 4 * 4);
}

TEST_F(Tool, InfoInTextAndJson) {
  const std::string doc = write_document(at("doc.brindlewick"), bw_test::Document().preview_inline(PREVIEW).bytes());
  // The count is that of the decoded PNG, although this document stores it inline as base64 text,
  // which is longer.
  const std::string bytes = std::to_string(PREVIEW.size());
  Outcome text = run({"info", doc});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out, "file: " + doc +
                          "\nwidth: 4\nheight: 2\ncolour type: truecolour\nbit depth: 8\ninterlaced: no\nbytes: " +
                          bytes + "\nstorage: inline-base64\ncompression: plain\nformat: brindlewick\nversion: 5\n");
  Outcome json = run({"info", "--json", doc});
  EXPECT_EQ(json.out,
            "{\"path\":\"" + doc +
                "\",\"preview_width\":4,\"preview_height\":2,\"colour_type\":\"truecolour\",\"bit_depth\":8,"
                "\"interlaced\":false,\"preview_bytes\":" +
                bytes +
                ",\"storage\":\"inline-base64\",\"compression\":\"plain\",\"format\":\"brindlewick\",\"version\":5}\n");
}

// Many files: one answer each in input order, failures included, status 1 if any failed.
TEST_F(Tool, InfoOnManyFilesAnswersEachInOrder) {
  bw_test::PngImage interlaced = bw_test::png_image(300, 20, 16, bw_test::PNG_GREY_ALPHA);
  interlaced.interlace = 1;
  const std::string a =
      write_document(at("a.brindlewick"), bw_test::Document().preview_blob(PREVIEW, 9).gzip().bytes());
  const std::string none = write_document(at("none.brindlewick"), bw_test::Document().no_preview().bytes());
  const std::string b =
      write_document(at("b.brindlewick"),
                     bw_test::Document().format("mossgrove").version(2).preview_blob(interlaced.encode()).bytes());
  const std::string old =
      write_document(at("old.brindlewick"), bw_test::Document().version(7).preview_blob(PREVIEW).bytes());
  const std::string missing = at("missing.brindlewick");

  // Good and bad files alternate, so the run has to go on after a failure. In JSON mode a failed
  // file shows up twice: as a message on standard error and as an object in its place on standard
  // output.
  Outcome json = run({"info", "--json", a, none, b, old, missing});
  EXPECT_EQ(json.status, 1);
  const std::string p = "brindlewick-preview: ";
  EXPECT_EQ(json.err, p + none + ": the file has no preview\n" + p + old +
                          ": file version 7 is newer than this BrindleWick supports (5)\n" + p + missing +
                          ": can't read the file: " + brindlewick_frontend::os_error_text(ENOENT) + "\n");
  std::vector<std::string> lines;
  // Cuts the output at its line feeds and relies on every object ending with one, the last
  // included.
  for (std::size_t start = 0; start < json.out.size();) {
    const std::size_t end = json.out.find('\n', start);
    lines.push_back(json.out.substr(start, end - start));
    start = end + 1;
  }
  // The checks below index up to lines[4], so a wrong count has to end the test here.
  ASSERT_EQ(lines.size(), 5u) << json.out;
  EXPECT_TRUE(lines[0].starts_with("{\"path\":\"" + a + "\",\"preview_width\":4,")) << lines[0];
  EXPECT_TRUE(
      lines[0].ends_with(",\"storage\":\"blob\",\"compression\":\"gzip\",\"format\":\"brindlewick\",\"version\":5}"))
      << lines[0];
  EXPECT_EQ(lines[1],
            "{\"path\":\"" + none +
                "\",\"error\":\"the file has no preview\",\"kind\":\"NoPreview\",\"format_error\":null,\"hint\":null}");
  EXPECT_EQ(lines[2],
            "{\"path\":\"" + b +
                "\",\"preview_width\":300,\"preview_height\":20,\"colour_type\":\"greyscale-alpha\",\"bit_depth\":16,"
                "\"interlaced\":true,\"preview_bytes\":" +
                std::to_string(interlaced.encode().size()) +
                ",\"storage\":\"blob\",\"compression\":\"plain\",\"format\":\"mossgrove\",\"version\":2}");
  EXPECT_EQ(lines[3],
            "{\"path\":\"" + old +
                "\",\"error\":\"file version 7 is newer than this BrindleWick supports (5)\",\"kind\":\"Format\","
                "\"format_error\":\"TooNew\",\"hint\":null}");
  EXPECT_TRUE(lines[4].starts_with("{\"path\":\"" + missing + "\",\"error\":\"can't read the file: ")) << lines[4];

  // In text mode a failed file leaves no block on standard output. The blank line stands between
  // the blocks of a and b, as if the file between them had not been named.
  Outcome text = run({"info", a, none, b});
  EXPECT_EQ(text.status, 1);
  EXPECT_EQ(text.err, p + none + ": the file has no preview\n");
  EXPECT_TRUE(text.out.starts_with("file: " + a + "\nwidth: 4\n")) << text.out;
  EXPECT_NE(text.out.find("version: 5\n\nfile: " + b + "\nwidth: 300\n"), std::string::npos) << text.out;
  EXPECT_EQ(run({"info", a, b}).status, 0);
}

TEST_F(Tool, TheShippedSampleStaysReadable) {
  Outcome info = run({"info", "--json", BW_SAMPLE_DOCUMENT});
  EXPECT_EQ(info.status, 0) << info.err;
  // Pins the sample's preview at 320 x 240; a new sample with another preview size needs this line
  // changed with it.
  EXPECT_NE(info.out.find("\"preview_width\":320,\"preview_height\":240,"), std::string::npos) << info.out;
}

TEST_F(Tool, AFailureIsOneLineAndStatusOneAndLeavesTheOutputAlone) {
  const std::string none = write_document(at("none.brindlewick"), bw_test::Document().no_preview().bytes());
  const std::string fine = write_document(at("fine.brindlewick"), bw_test::Document().preview_blob(PREVIEW).bytes());
  const std::string missing = at("missing.brindlewick");
  // An existing output with known content. If the tool opened or truncated it before knowing that
  // it has something to write, the content would be gone.
  write_document(at("keep.png"), bw_test::to_bytes("keep"));

  struct Row {
    std::vector<std::string> args;
    std::string err;
  };
  const std::string p = "brindlewick-preview: ";
  // The failures come at different stages: opening the input, finding the preview, a folder given
  // as input, and an output whose folder does not exist. The last has a good document, so the
  // message must name the output instead of the input.
  const Row rows[] = {
      {{"extract", missing, "-o", at("keep.png")},
       p + missing + ": can't read the file: " + brindlewick_frontend::os_error_text(ENOENT) + "\n"},
      {{"thumbnail", none, "--box", "64x64", "-o", at("keep.png")}, p + none + ": the file has no preview\n"},
      {{"info", dir_.string()}, p + dir_.string() + ": can't read the file: not a regular file\n"},
      {{"extract", fine, "-o", at("no-such-folder/out.png")},
       p + at("no-such-folder/out.png") + ": can't write the file: " + brindlewick_frontend::os_error_text(ENOENT) +
           "\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.err);
    Outcome outcome = run(row.args);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, row.err);
    EXPECT_EQ(slurp(at("keep.png")), "keep");
  }
  EXPECT_EQ(listing(), (std::vector<std::string>{"fine.brindlewick", "keep.png", "none.brindlewick"}));
}

// The first line is the service's message as the Quick Look panel shows it;
// the hint follows on one indented line of its own, and JSON carries it apart.
TEST_F(Tool, AFailureThatNeedsItGetsOneHintLine) {
  // The bare picture under a document's name: the tool has to judge the content, not the
  // extension.
  const std::string image = write_document(at("photo.brindlewick"), PREVIEW);
  const std::string empty = write_document(at("empty.brindlewick"), {});
  // 2049 is one pixel over the 2048 limit on a side, and the height of 1 keeps the file small.
  const std::string wide = write_document(
      at("wide.brindlewick"),
      bw_test::Document().preview_inline(bw_test::png_image(2049, 1, 8, bw_test::PNG_GREY).encode()).bytes());
  // 17u << 20 is 17 MiB, one more than the 16 MiB of data that may follow the document text.
  const std::string huge =
      write_document(at("huge.brindlewick"), bw_test::Document().preview_blob_ref(0, 17u << 20).bytes());
  bw_test::Bytes cut = bw_test::Document().preview_blob(PREVIEW).bytes();
  // Dropping the last 5 bytes damages the preview's data but leaves the document text whole. The
  // error is therefore about the image and not about a file that ended early.
  cut.resize(cut.size() - 5);
  const std::string short_file = write_document(at("short.brindlewick"), cut);
  const std::string p = "brindlewick-preview: ";
  const std::string h = "  hint: ";
  struct Row {
    std::vector<std::string> args;
    std::string err;
  };
  const Row rows[] = {
      {{"thumbnail", image, "--box", "8x8", "-o", at("t.png")},
       p + image + ": not a BrindleWick file: invalid blob marker\n" + h +
           "this is a PNG image, not a BrindleWick document\n"},
      {{"extract", empty, "-o", at("t.png")},
       p + empty + ": not a BrindleWick file: incomplete preview data: unexpected end of file\n" + h +
           "the file is empty\n"},
      {{"info", wide},
       p + wide + ": the embedded preview can't be read: Image size exceeds limit\n" + h +
           "previews larger than 2048 pixels on a side are not shown\n"},
      {{"info", huge},
       p + huge + ": the file exceeds Finder's preview read budget\n" + h +
           "a preview is read from the first 32 MiB of a file, with at most 16 MiB of document text and "
           "16 MiB of data after it\n"},
      {{"extract", short_file, "-o", at("t.png")},
       p + short_file + ": invalid image data for `preview`\n" + h +
           "the preview's bytes are missing or damaged: the file may have been cut short (an unfinished copy or "
           "download)\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.err);
    Outcome outcome = run(row.args);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, row.err);
  }
  Outcome json = run({"info", "--json", image});
  EXPECT_EQ(json.out,
            "{\"path\":\"" + image +
                "\",\"error\":\"not a BrindleWick file: invalid blob marker\",\"kind\":\"Format\","
                "\"format_error\":\"NotNative\",\"hint\":\"this is a PNG image, not a BrindleWick document\"}\n");
  // A batch must print the same two lines on standard error as a single run. The report goes to
  // standard output here and holds message and hint as separate fields.
  Outcome batch = run({"thumbnail", image, "--box", "8x8", "-d", at("out"), "--report", "-"});
  EXPECT_EQ(batch.err, rows[0].err);
  EXPECT_NE(batch.out.find(",\"message\":\"not a BrindleWick file: invalid blob marker\","
                           "\"hint\":\"this is a PNG image, not a BrindleWick document\","),
            std::string::npos)
      << batch.out;
}

TEST_F(Tool, UsageErrorsExitTwoAndHelpAndVersionExitZero) {
  // A box too small to hold a thumbnail is the command line's mistake, not the file's.
  const std::string fine = write_document(at("fine.brindlewick"), bw_test::Document().preview_blob(PREVIEW).bytes());
  // The first element is spelled out so that the type of the list can be deduced. "x" does not
  // exist, yet the status is 2 and not 1, because the line is refused before a file is opened.
  for (std::vector<std::string> args : {std::vector<std::string>{},
                                        {"frob"},
                                        {"thumbnail", "x"},
                                        {"extract", "--box", "1x1", "x"},
                                        {"thumbnail", fine, "--box", "0x0", "-o", at("t.png")},
                                        {"thumbnail", fine, "--box", "0.4x0.4", "-o", at("t.png")}}) {
    Outcome outcome = run(args);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.out, "");
    EXPECT_TRUE(outcome.err.starts_with("brindlewick-preview: ")) << outcome.err;
  }
  Outcome help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("Usage: brindlewick-preview ")) << help.out;
  Outcome version = run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_TRUE(version.out.starts_with("brindlewick-preview ")) << version.out;
}

TEST_F(Tool, AnOutputThatIsTheInputIsRefusedBeforeAnythingIsWritten) {
  const bw_test::Bytes bytes = bw_test::Document().preview_blob(PREVIEW).bytes();
  const std::string doc = write_document(at("doc.brindlewick"), bytes);
  // The target is relative and so resolves from the link's own folder, the scratch folder.
  fs::create_symlink("doc.brindlewick", at("link.png"));
  fs::create_hard_link(doc, at("hard.png"));
  fs::create_directory(at("sub"));
  // Four ways to reach one file: its own path, a symbolic link, a hard link and a path through
  // "..". Only the first matches the input as text, so the tool has to compare the files
  // themselves. The folder "sub" must exist for the last path to resolve.
  for (const std::string& output : {doc, at("link.png"), at("hard.png"), at("sub/../doc.brindlewick")}) {
    for (std::vector<std::string> args :
         {std::vector<std::string>{"extract", doc, "-o", output}, {"thumbnail", doc, "--box", "8x8", "-o", output}}) {
      SCOPED_TRACE(args[0] + " -o " + output);
      Outcome outcome = run(args);
      EXPECT_EQ(outcome.status, 1);
      EXPECT_EQ(outcome.out, "");
      EXPECT_EQ(outcome.err, "brindlewick-preview: " + doc + ": the output " + output +
                                 " is the same file as the input; nothing was written\n");
      EXPECT_EQ(slurp(doc), bw_test::to_string(bytes));
    }
  }
  EXPECT_EQ(listing(), (std::vector<std::string>{"doc.brindlewick", "hard.png", "link.png", "sub"}));
}

TEST_F(Tool, OutputsThatAreNoRegularFileGetTheBytesStraight) {
  const std::string doc = write_document(at("doc.brindlewick"), bw_test::Document().preview_blob(PREVIEW).bytes());
  const std::string stored = bw_test::to_string(PREVIEW);

  // Standard output is a file here, reached through the descriptor paths.
  fs::create_symlink("/proc/self/fd/1", at("stdout-link"));
  for (const std::string& output : {std::string("/dev/stdout"), std::string("/proc/self/fd/1"), at("stdout-link")}) {
    Outcome outcome = run({"extract", doc, "-o", output});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, stored) << output;
  }
  // The link must still be a link, which shows that the bytes went through it and no new file took
  // its place.
  EXPECT_TRUE(fs::is_symlink(at("stdout-link")));

  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
  std::string from_fifo;
  // Opening a FIFO for writing waits until someone opens it for reading, so the reader must run
  // beside the tool; reading after run() would hang. from_fifo may be looked at only after the
  // join.
  std::thread reader([&] { from_fifo = slurp(at("fifo")); });
  Outcome to_fifo = run({"extract", doc, "-o", at("fifo")});
  reader.join();
  EXPECT_EQ(to_fifo.status, 0) << to_fifo.err;
  EXPECT_EQ(from_fifo, stored);
  EXPECT_TRUE(fs::is_fifo(at("fifo")));

  // Creating a device node takes privileges, so this part runs only as root.
  if (::geteuid() == 0) {
    // As root, our own node of the null device stands for /dev/null, which stays untouched.
    ASSERT_EQ(::mknod(at("null").c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
    Outcome to_null = run({"thumbnail", doc, "--box", "8x8", "-o", at("null")});
    EXPECT_EQ(to_null.status, 0) << to_null.err;
    EXPECT_TRUE(fs::is_character_file(at("null")));
  }
  // Checked for all the outputs above at once: names with this prefix would be temporary files
  // left behind.
  for (const std::string& name : listing()) EXPECT_FALSE(name.starts_with(".brindlewick-preview-")) << name;
}

TEST_F(Tool, HelpAndVersionFailWhenTheirTextCannotBeWritten) {
  // Writes to /dev/full fail with ENOSPC, which makes a full disk repeatable; systems without the
  // device skip the test.
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  for (const char* option : {"--help", "--version", "extract --help"}) {
    // The shell sets up the redirection, and the argument after the script becomes $0, so the
    // tool's path needs no quoting inside it. exec replaces the shell, so the status is the tool's
    // own. The option is spliced in unquoted so that "extract --help" splits into two arguments.
    Outcome outcome =
        bw_test::run_process({"/bin/sh", "-c", std::string("exec \"$0\" ") + option + " >/dev/full", BW_PREVIEW_TOOL});
    EXPECT_EQ(outcome.status, 1) << option;
    EXPECT_EQ(outcome.err, "brindlewick-preview: standard output: can't write the output: " +
                               brindlewick_frontend::os_error_text(ENOSPC) + "\n");
  }
}

TEST_F(Tool, NamesAndDocumentTextReachTheTerminalEscapedOnOneLine) {
  const std::string p = "brindlewick-preview: ";
  const std::string hostile = write_document(
      at("plain.brindlewick"),
      bw_test::Document().format("brindlewick\\u001b]0;owned\\u0007\\u0000tail").preview_blob(PREVIEW).bytes());
  Outcome format = run({"info", hostile});
  EXPECT_EQ(format.status, 1);
  EXPECT_EQ(format.err,
            p + hostile + ": not a BrindleWick file: format is `brindlewick\\u{1b}]0;owned\\u{7}\\0tail`\n");

  const std::string named = at("evil\x1b[2J\n\xff.brindlewick");
  Outcome name = run({"extract", named, "-o", at("out.png")});
  EXPECT_EQ(name.status, 1);
  EXPECT_EQ(name.err, p + at("evil\\u{1b}[2J\\n\\x{ff}.brindlewick") +
                          ": can't read the file: " + brindlewick_frontend::os_error_text(ENOENT) + "\n");

  // Command line text is escaped as well. Only the start is compared, up to the line feed that
  // ends the first line.
  Outcome usage = run({"frob\x1b[2J"});
  EXPECT_EQ(usage.status, 2);
  EXPECT_TRUE(usage.err.starts_with(p + "unknown command 'frob\\u{1b}[2J'\n")) << usage.err;
}

}  // namespace
