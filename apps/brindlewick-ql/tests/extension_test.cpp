// The two executables in their bundles, started the way the system starts
// them, under the stand-in's app-extension host.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "brindlewick_quicklook/decode.hpp"
#include "support.hpp"

// Runs the built thumbnail and preview executables as child processes and judges them by exit
// status, output streams and written files. A test fills a Scratch folder with documents and hands
// it to spawn, which sends the child's output into that folder, waits for the child and reads the
// text back into an Outcome. The folder goes with its Scratch object, so pictures have to be read
// while that object lives. Tests about the principal class first put a copy of the executable into
// a bundle with a property list of their own.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using ql_test::two_band_png;

const fs::path THUMBNAIL_EXE = BW_QL_THUMBNAIL_EXE;
const fs::path PREVIEW_EXE = BW_QL_PREVIEW_EXE;

// A file that cannot be opened reads as an empty string, so a missing output shows up as a failed
// comparison.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Outcome {
  // Stays -1 when the child could not be started or was ended by a signal, a value no real exit
  // status can equal.
  int status = -1;
  std::string out;
  std::string err;
};

// A folder of its own, removed with everything in it.
class Scratch {
public:
  // The process id keeps test processes running side by side apart, and the counter keeps folders
  // within one process apart.
  Scratch()
      : path_(fs::temp_directory_path() / ("bw-ql-" + std::to_string(::getpid()) + "-" + std::to_string(next_++))) {
    fs::create_directories(path_ / "out");
  }
  ~Scratch() { fs::remove_all(path_); }
  // A copy would remove the folder while the other object still used it.
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  [[nodiscard]] const fs::path& path() const { return path_; }
  [[nodiscard]] fs::path out() const { return path_ / "out"; }
  fs::path write(const std::string& name, std::span<const std::uint8_t> bytes) const {
    // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
    // before the path is returned and a child opens it.
    std::ofstream(path_ / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path_ / name;
  }

private:
  static inline int next_ = 0;
  fs::path path_;
};

// Runs `exe` with `args` and extra environment entries, as a new process.
Outcome spawn(const fs::path& exe, const std::vector<std::string>& args, const std::vector<std::string>& env,
              const Scratch& scratch) {
  const fs::path out = scratch.path() / "stdout", err = scratch.path() / "stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Output goes to files rather than pipes: the parent reads only after waiting, and a child that
  // had filled a pipe would then block forever.
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> argv_text{exe.string()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // Pointers are taken only once argv_text is complete; adding a string later could move the
  // others and leave these dangling.
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The extra entries precede the inherited ones, so a lookup that stops at the first match finds
  // the test's value.
  std::vector<std::string> env_text(env);
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  Outcome outcome;
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // Without a child there is nothing to wait for, and the status stays -1.
  if (spawned != 0) return outcome;
  int wait_status = 0;
  // WEXITSTATUS has a meaning only for a normal exit, hence the WIFEXITED test before it.
  if (::waitpid(pid, &wait_status, 0) == pid && WIFEXITED(wait_status)) outcome.status = WEXITSTATUS(wait_status);
  outcome.out = read_file(out);
  outcome.err = read_file(err);
  return outcome;
}

TEST(ThumbnailExtension, DrawsEachDocumentAndReportsEachFailure) {
  const Scratch scratch;
  const fs::path good =
      scratch.write("wide.brindlewick", bw_test::Document().preview_blob(two_band_png(256, 128)).bytes());
  const fs::path bare = scratch.write("bare.brindlewick", bw_test::Document().no_preview().bytes());
  const Outcome run =
      spawn(THUMBNAIL_EXE,
            {"--min", "128x128", "--max", "128x128", "--out", scratch.out().string(), good.string(), bare.string()}, {},
            scratch);
  // One refused document is enough for status 1, yet the good one given before it is still drawn
  // and reported.
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.out.find(good.string() + ": thumbnail 128x128 points, 128x128 pixels"), std::string::npos) << run.out;
  EXPECT_EQ(run.err, bare.string() + ": org.brindlewick.quicklook 3: the file has no preview\n");

  const std::string png = read_file(scratch.out() / "wide.brindlewick.png");
  const auto picture =
      brindlewick_quicklook::decode_png(std::span(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()), 2048);
  ASSERT_TRUE(picture) << picture.error().message();
  ASSERT_EQ(picture->width, 128u);
  ASSERT_EQ(picture->height, 128u);
  ASSERT_EQ(picture->layout, brindlewick_quicklook::PixelLayout::Rgba8);
  // Pixels are four bytes in rows of 128, and the fourth is alpha; the layout and size assertions
  // above make this indexing valid.
  const auto alpha = [&](std::size_t x, std::size_t y) { return picture->samples[(y * 128 + x) * 4 + 3]; };
  // 256 x 128 fits into 128 x 128 as 128 x 64, leaving (128 - 64) / 2 = 32 clear rows above and
  // below: the picture covers rows 32 to 95.
  EXPECT_EQ(alpha(64, 31), 0);
  EXPECT_EQ(alpha(64, 32), 255);
  EXPECT_EQ(alpha(64, 95), 255);
  EXPECT_EQ(alpha(64, 96), 0);
  EXPECT_FALSE(fs::exists(scratch.out() / "bare.brindlewick.png"));
}

TEST(PreviewExtension, HandsOverTheStoredBytes) {
  const Scratch scratch;
  const bw_test::PngBytes stored = two_band_png(300, 200);
  const fs::path doc = scratch.write("doc.brindlewick", bw_test::Document().preview_blob(stored, 11).gzip().bytes());
  const Outcome run = spawn(PREVIEW_EXE, {"--out", scratch.out().string(), doc.string()}, {}, scratch);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find(doc.string() + ": preview public.png 300x200, " + std::to_string(stored.size()) + " bytes"),
            std::string::npos)
      << run.out;
  // The comparison is byte for byte, so decoding and encoding the picture again would fail here
  // even if it looked the same.
  EXPECT_EQ(read_file(scratch.out() / "doc.brindlewick.png"), bw_test::to_string(stored));
}

// A bundle of our own around a copy of `exe`, whose property list names `principal`.
fs::path bundle_around(const Scratch& scratch, const fs::path& exe, const std::string& point,
                       const std::string& principal) {
  // An extension's property list lies in Contents, one level above the executable's MacOS folder.
  // Working on a copy lets a test name any principal class and leaves the built bundle as it was.
  const fs::path contents = scratch.path() / "Probe.appex" / "Contents";
  fs::create_directories(contents / "MacOS");
  const fs::path copy = contents / "MacOS" / exe.filename();
  fs::copy_file(exe, copy, fs::copy_options::overwrite_existing);
  std::ofstream(contents / "Info.plist")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
         "<key>NSExtension</key><dict>"
         "<key>NSExtensionAttributes</key><dict>"
         "<key>QLIsDataBasedPreview</key><true/>"
         "<key>QLSupportedContentTypes</key><array><string>org.brindlewick.document</string></array></dict>"
         "<key>NSExtensionPointIdentifier</key><string>"
      << point << "</string><key>NSExtensionPrincipalClass</key><string>" << principal
      << "</string></dict></dict></plist>\n";
  return copy;
}

TEST(Extensions, EachRegistersOnlyItsOwnClass) {
  // Each executable is tried with its own extension point and class, which gives 0, and with the
  // other's, which gives 2. Since run registers a single kind, the other class does not exist in
  // that process, and the error text has to name it.
  const struct {
    fs::path exe;
    std::string point, principal;
    int status;
  } table[] = {
      {THUMBNAIL_EXE, "com.apple.quicklook.thumbnail", "BWThumbnailProvider", 0},
      {THUMBNAIL_EXE, "com.apple.quicklook.preview", "BWPreviewProvider", 2},
      {PREVIEW_EXE, "com.apple.quicklook.preview", "BWPreviewProvider", 0},
      {PREVIEW_EXE, "com.apple.quicklook.thumbnail", "BWThumbnailProvider", 2},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.exe.filename().string() + " as " + row.principal);
    const Scratch scratch;
    const fs::path doc = scratch.write("doc.brindlewick", bw_test::Document().preview_blob(two_band_png(4, 2)).bytes());
    const fs::path exe = bundle_around(scratch, row.exe, row.point, row.principal);
    const Outcome run = spawn(exe, {"--out", scratch.out().string(), doc.string()}, {}, scratch);
    EXPECT_EQ(run.status, row.status) << run.err;
    if (row.status != 0) EXPECT_NE(run.err.find(row.principal), std::string::npos) << run.err;
  }
}

TEST(Extensions, StopAtStartWithoutTheirSuperclass) {
  // Looking up the superclass is the first step of registration, so its absence ends the process
  // with FATAL_EXIT_STATUS, 101, before a document is read. The whole error text is compared, so
  // anything printed besides that message fails too.
  const struct {
    fs::path exe;
    std::string omit;
    int status;
    std::string err;
  } table[] = {
      {PREVIEW_EXE, "QLPreviewProvider", 101, "class QLPreviewProvider could not be found\n"},
      {THUMBNAIL_EXE, "QLThumbnailProvider", 101, "class QLThumbnailProvider could not be found\n"},
      // An unknown protocol is left out and the extension serves as usual.
      {PREVIEW_EXE, "QLPreviewingController", 0, ""},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.omit);
    const Scratch scratch;
    const fs::path doc = scratch.write("doc.brindlewick", bw_test::Document().preview_blob(two_band_png(4, 2)).bytes());
    const Outcome run =
        spawn(row.exe, {"--out", scratch.out().string(), doc.string()}, {"BW_STANDIN_OMIT=" + row.omit}, scratch);
    EXPECT_EQ(run.status, row.status);
    EXPECT_EQ(run.err, row.err);
    // A picture is written exactly when the extension got as far as serving.
    EXPECT_EQ(fs::exists(scratch.out() / "doc.brindlewick.png"), row.status == 0);
  }
}

}  // namespace
