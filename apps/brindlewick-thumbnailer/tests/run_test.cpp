// The thumbnailer as a file manager runs it: a separate process, a file URI,
// an output name without suffix that may exist already, and the sandbox
// GNOME puts thumbnailers in.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "brindlewick_quicklook/decode.hpp"
#include "brindlewick_quicklook/thumbnail.hpp"
#include "bw_test/document.hpp"
#include "bw_test/png.hpp"
#include "bw_test/process.hpp"

namespace {

namespace fs = std::filesystem;
namespace ql = brindlewick_quicklook;

// Runs the built program as a child process and judges it by exit status, standard error and the
// bytes left in the output. The fixture gives each test a fresh folder with a document under "in"
// and an empty "out", so counting the entries of "out" shows whether a temporary file stayed
// behind. Expected sizes follow from the 300 x 150 preview. The sandbox test repeats a run under
// bubblewrap, and the last test reads the installed desktop entry without running anything.
std::vector<std::uint8_t> slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Opening truncates, so an empty span leaves an existing file of zero bytes, which the tests use
// as an output made beforehand.
void spit(const fs::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A 300 x 150 RGBA preview: a gradient with a translucent band.
std::vector<std::uint8_t> preview_png() {
  // Both gradients span the full range: x 299 gives 299 * 255 / 299 = 255. Rows 61 to 89 have
  // alpha 100, so a mistake in handling transparency changes the pixels.
  return bw_test::painted_png(300, 150, bw_test::PNG_RGBA, [](std::uint32_t x, std::uint32_t y) {
    return std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(x * 255 / 299),
                                       static_cast<std::uint8_t>(y * 255 / 149), 128,
                                       static_cast<std::uint8_t>(y > 60 && y < 90 ? 100 : 255)};
  });
}

class Thumbnailer : public ::testing::Test {
protected:
  // The process id keeps test processes running side by side apart. Tests within one process reuse
  // the name, which works because the destructor removes the folder after each.
  Thumbnailer() : dir_(fs::temp_directory_path() / ("bw-thumbnailer-" + std::to_string(::getpid()))) {
    fs::create_directories(dir_ / "in");
    fs::create_directories(dir_ / "out");
    // The space and the "#" make the URI tests depend on escaping: a bare "#" would be cut off as
    // a fragment by path_from_input.
    document_ = dir_ / "in" / "My Plan #1.brindlewick";
    spit(document_, bw_test::Document().preview_blob(preview_png(), 17).body(R"({"layers":[1,2,3]})").gzip().bytes());
  }
  ~Thumbnailer() override { fs::remove_all(dir_); }

  fs::path dir_;
  fs::path document_;
};

std::string file_uri(const fs::path& path) {
  std::string uri = "file://";
  for (const char ch : path.string()) {
    const auto c = static_cast<unsigned char>(ch);
    // The character is made unsigned first because std::isalnum is undefined for negative values,
    // which bytes above 127 can be. The slash stays bare, since an encoded one is refused.
    if (std::isalnum(c) != 0 || c == '/' || c == '.' || c == '-' || c == '_') {
      uri.push_back(static_cast<char>(c));
    } else {
      static const char* hex = "0123456789ABCDEF";
      // The high four bits give the first digit and the low four the second: "#" is 0x23 and
      // becomes %23.
      uri += {'%', hex[c >> 4], hex[c & 15]};
    }
  }
  return uri;
}

bool has_text(const std::vector<std::uint8_t>& png, const std::string& keyword, const std::string& value) {
  // A tEXt chunk holds its type, the keyword, a NUL and the text in a row, so one byte search
  // finds the pair without walking the chunks.
  const std::string needle = "tEXt" + keyword + '\0' + value;
  return std::search(png.begin(), png.end(), needle.begin(), needle.end()) != png.end();
}

TEST_F(Thumbnailer, WritesTheServicesThumbnailAsPngOverAnEmptyOutput) {
  const fs::path output = dir_ / "out" / "0123456789abcdef";  // no suffix, created empty by the caller
  spit(output, {});
  const auto result = bw_test::run_process({BW_THUMBNAILER, "-s", "128", file_uri(document_), output.string()});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");

  const auto png = slurp(output);
  auto decoded = ql::decode_png(png, ql::MAX_SIDE);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
  EXPECT_EQ(decoded->layout, ql::PixelLayout::Rgba8);
  // The width limits the fit: 300 shrinks to 128, and 150 * 128 / 300 gives a height of 64.
  EXPECT_EQ(decoded->width, 128u);
  EXPECT_EQ(decoded->height, 64u);
  // The same service called in this process gives the reference. PNG is lossless, so the samples
  // must match exactly.
  const auto expected = ql::finder_thumbnail(document_.string(), 128, 128);
  ASSERT_TRUE(expected.has_value());
  EXPECT_EQ(decoded->samples, expected->pixels);
  // The tags carry the size of the embedded preview, not the 128 x 64 of the thumbnail.
  EXPECT_TRUE(has_text(png, "Thumb::Image::Width", "300"));
  EXPECT_TRUE(has_text(png, "Thumb::Image::Height", "150"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "out"), fs::directory_iterator()), 1) << "temporary file left";
}

TEST_F(Thumbnailer, FailsWithTheMessageAndLeavesTheOutputAlone) {
  const fs::path bare = dir_ / "in" / "bare.brindlewick";
  spit(bare, bw_test::Document().no_preview().bytes());
  const fs::path output = dir_ / "out" / "thumb";
  // Known old content makes a truncated or overwritten output visible after each failure.
  spit(output, bw_test::to_bytes("old"));

  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"-s", "128", bare.string(), output.string()},
       "brindlewick-thumbnailer: " + bare.string() + ": the file has no preview\n"},
      {{"-s", "128", (dir_ / "in").string(), output.string()},
       "brindlewick-thumbnailer: " + (dir_ / "in").string() + ": can't read the file: not a regular file\n"},
      {{"-s", "128", "smb://host/a.brindlewick", output.string()},
       "brindlewick-thumbnailer: smb://host/a.brindlewick: only local files (file: URIs or paths) can be "
       "thumbnailed\n"},
  };
  // These cases fail before write_whole is reached, so the output is never opened for writing.
  for (const auto& c : cases) {
    std::vector<std::string> argv = {BW_THUMBNAILER};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto result = bw_test::run_process(argv);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(bw_test::to_string(slurp(output)), "old");
  }
  // "big" is refused while the arguments are parsed, so the status is 2 and it does not matter
  // that "a" and "b" don't exist.
  EXPECT_EQ(bw_test::run_process({BW_THUMBNAILER, "-s", "big", "a", "b"}).status, 2);
}

TEST_F(Thumbnailer, WritesIntoAnOutputItsCallerHoldsOpen) {
  // Tumbler makes OUTPUT, keeps it open and reads the thumbnail through that descriptor.
  const fs::path output = dir_ / "out" / "tumbler-made";
  // Close-on-exec keeps this descriptor out of the child, which must reach the file by its name
  // alone.
  const int held = ::open(output.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  const auto result = bw_test::run_process({BW_THUMBNAILER, "-s", "64", document_.string(), output.string()});
  ASSERT_EQ(result.status, 0) << result.err;
  // One MiB is ample: a 64 x 32 thumbnail has 8192 bytes of raw pixels, so one read takes in the
  // whole file.
  std::vector<std::uint8_t> through_descriptor(1 << 20);
  const ssize_t n = ::pread(held, through_descriptor.data(), through_descriptor.size(), 0);
  ::close(held);
  // Had the output been replaced by a rename, this descriptor would still refer to the old empty
  // file and the read would give 0.
  ASSERT_GT(n, 0);
  through_descriptor.resize(static_cast<std::size_t>(n));
  EXPECT_EQ(through_descriptor, slurp(output));
  EXPECT_TRUE(ql::decode_png(through_descriptor, ql::MAX_SIDE).has_value());
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "out"), fs::directory_iterator()), 1) << "temporary file left";
}

TEST_F(Thumbnailer, RefusesToWriteOverItsInput) {
  const auto before = slurp(document_);
  fs::create_symlink(document_, dir_ / "out" / "link");
  // The link has another path but leads to the same device and inode, so comparing path strings
  // would miss it.
  for (const std::string& output : {document_.string(), (dir_ / "out" / "link").string()}) {
    const auto result = bw_test::run_process({BW_THUMBNAILER, "-s", "128", file_uri(document_), output});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "brindlewick-thumbnailer: " + file_uri(document_) + ": the output " + output +
                              " is the same file as the input; nothing was written\n");
    // Reading the document back proves that it was neither truncated nor rewritten, also when
    // reached through the link.
    EXPECT_EQ(slurp(document_), before);
  }
}

TEST_F(Thumbnailer, HelpAndVersionFailWhenTheirTextCannotBeWritten) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  for (const char* option : {"--help", "--version"}) {
    // The argument after the command string becomes $0, so the program's path needs no quoting of
    // its own. With exec the shell is replaced, and the status is the program's. Writes to
    // /dev/full fail for lack of space, while standard error stays captured.
    const auto result =
        bw_test::run_process({"/bin/sh", "-c", std::string("exec \"$0\" ") + option + " >/dev/full", BW_THUMBNAILER});
    EXPECT_EQ(result.status, 1) << option;
    EXPECT_TRUE(result.err.starts_with("brindlewick-thumbnailer: standard output: can't write the output: "))
        << result.err;
  }
}

// GNOME runs thumbnailers under bubblewrap: /usr read-only, no home, the input
// read-only and only the output's folder writable, every namespace unshared.
std::vector<std::string> sandbox() {
  std::vector<std::string> argv = {"bwrap",        "--ro-bind", "/usr",    "/usr", "--proc",        "/proc",
                                   "--dev",        "/dev",      "--tmpfs", "/tmp", "--unshare-all", "--die-with-parent",
                                   "--new-session"};
  // Where these folders are links into /usr, they are made again inside the sandbox, because
  // programs look for their loader and libraries through them. Real folders are skipped.
  for (const char* dir : {"/lib", "/lib64", "/bin", "/sbin"}) {
    if (fs::is_symlink(dir)) argv.insert(argv.end(), {"--symlink", fs::read_symlink(dir).string(), dir});
  }
  return argv;
}

TEST_F(Thumbnailer, WorksInsideTheDesktopsSandbox) {
  if (!bw_test::on_path("bwrap")) GTEST_SKIP() << "bubblewrap is not installed";
  // A trivial program runs first under the same options, so a machine that forbids namespaces
  // skips the test instead of failing it.
  auto probe_argv = sandbox();
  probe_argv.emplace_back("/usr/bin/true");
  const auto probe = bw_test::run_process(probe_argv);
  if (probe.status != 0) GTEST_SKIP() << "this machine cannot make namespaces: " << probe.err;

  const fs::path out_dir = dir_ / "out";
  auto argv = sandbox();
  // These binds must come after the options from sandbox(): bwrap applies them in order, and a
  // later --tmpfs /tmp would hide what was mounted below it. The output does not exist yet, so its
  // folder is bound writable for the temporary file and the rename.
  argv.insert(argv.end(),
              {"--ro-bind", BW_THUMBNAILER, "/tmp/bin/brindlewick-thumbnailer", "--ro-bind", document_.string(),
               "/tmp/in/doc.brindlewick", "--bind", out_dir.string(), "/tmp/out", "/tmp/bin/brindlewick-thumbnailer",
               "-s", "256", "file:///tmp/in/doc.brindlewick", "/tmp/out/thumbnail"});
  const auto result = bw_test::run_process(argv);
  ASSERT_EQ(result.status, 0) << result.err;
  // Read from outside through the bound folder; the 256 box gives 150 * 256 / 300 = 128 rows.
  auto decoded = ql::decode_png(slurp(out_dir / "thumbnail"), ql::MAX_SIDE);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->width, 256u);
  EXPECT_EQ(decoded->height, 128u);
}

// The desktop runs the program that the entry names by its installed path,
// never whichever brindlewick-thumbnailer comes first on its PATH.
TEST(ThumbnailerEntry, NamesTheProgramByItsInstalledPath) {
  const std::string path = BW_THUMBNAILER_PATH;
  ASSERT_TRUE(path.starts_with('/')) << path;
  ASSERT_TRUE(path.ends_with("/bin/brindlewick-thumbnailer")) << path;
  std::ifstream in(BW_THUMBNAILER_ENTRY);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // The whole file is compared, so an added, missing or reordered line fails. The desktop fills in
  // %s with the size, %u with the input's URI and %o with the output path, the order
  // parse_arguments expects.
  EXPECT_EQ(lines, (std::vector<std::string>{"[Thumbnailer Entry]", "TryExec=" + path, "Exec=" + path + " -s %s %u %o",
                                             "MimeType=application/x-brindlewick;"}));
}

}  // namespace
