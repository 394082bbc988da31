// The output rule: a result reaches its file whole or not at all, straight
// into FIFOs, devices and descriptors, and never over a file that is read.

#include "brindlewick_frontend/output.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "brindlewick_frontend/os_error.hpp"
#include "bw_test/files.hpp"

namespace {

namespace fs = std::filesystem;
using brindlewick_frontend::Existing;
using brindlewick_frontend::identity_of;
using brindlewick_frontend::os_error_text;
using brindlewick_frontend::same_file;
using brindlewick_frontend::write_whole;

// Runs write_whole against real files, links, FIFOs, descriptors and devices, and checks
// same_file, the umask and the cleanup on signals beside it. The fixture gives each test a scratch
// folder of its own, whose listing shows whether a temporary was left behind. Tests that need a
// process limit or signal handlers fork a child and judge it by how it ends, so the test process
// keeps its own settings. Where a pipe must be read while it is being written, a helper thread
// does the reading.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A file that cannot be opened reads as an empty string, just like an empty file.
std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Everything a descriptor gives until its end.
std::string drain(int fd) {
  std::string out;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A read error ends the loop just as the end of the data does, and what came before it is
    // returned.
    if (n <= 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

// Uses lstat, so a symbolic link reports itself and not the file it points at.
mode_t mode_of(const std::string& path) {
  struct stat info{};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode;
}

class Output : public ::testing::Test {
protected:
  Output() {
    std::string pattern = (fs::temp_directory_path() / "bw-output-XXXXXX").string();
    // mkdtemp writes the final name over the X characters in the string's own buffer, so the
    // pattern holds the real path afterwards. A constructor cannot use ASSERT, hence the
    // exception.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
  }
  ~Output() override { fs::remove_all(dir_); }

  [[nodiscard]] std::string at(std::string_view name) const { return (dir_ / name).string(); }

  // The names in the scratch folder, so a test sees that no temporary was left.
  [[nodiscard]] std::vector<std::string> listing() const { return bw_test::file_names(dir_); }

  fs::path dir_;
};

TEST_F(Output, MakesANewFileAndReplacesAnOldOneWhole) {
  const std::string target = at("out.png");
  ASSERT_TRUE(write_whole(target, bytes_of("first, and longer")).has_value());
  EXPECT_EQ(contents(target), "first, and longer");
  // Taken before the second write, which must put a different file under the same name.
  const auto first = identity_of(target);
  ASSERT_TRUE(write_whole(target, bytes_of("second")).has_value());
  EXPECT_EQ(contents(target), "second");
  // Replaced, not rewritten: a reader of the old file never saw a mix.
  EXPECT_NE(identity_of(target), first);
  EXPECT_EQ(listing(), std::vector<std::string>{"out.png"});
}

TEST_F(Output, ANewFileTakesTheUmaskAndAReplacedOneKeepsItsPermissions) {
  // The umask belongs to the whole process, so it is put back before an assertion can leave the
  // test. Mode 0640 is 0666 without the bits of 027.
  const mode_t old_mask = ::umask(027);
  const auto made = write_whole(at("new.png"), bytes_of("x"));
  ::umask(old_mask);
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(mode_of(at("new.png")) & 07777, 0640u);

  // 0604 lets others read but not the group, a mode that neither umask 027 nor a usual default
  // would produce by chance.
  ASSERT_EQ(::chmod(at("new.png").c_str(), 0604), 0);
  ASSERT_TRUE(write_whole(at("new.png"), bytes_of("y")).has_value());
  EXPECT_EQ(mode_of(at("new.png")) & 07777, 0604u);
}

TEST_F(Output, ALinkKeepsPointingAtTheFileItNames) {
  ASSERT_TRUE(write_whole(at("real.png"), bytes_of("old")).has_value());
  // The link's text is relative and resolves against the scratch folder, not against the working
  // directory.
  fs::create_symlink("real.png", at("link.png"));
  ASSERT_TRUE(write_whole(at("link.png"), bytes_of("new")).has_value());
  EXPECT_TRUE(S_ISLNK(mode_of(at("link.png"))));
  EXPECT_EQ(contents(at("real.png")), "new");
  EXPECT_EQ(listing(), (std::vector<std::string>{"link.png", "real.png"}));
}

TEST_F(Output, AFailureLeavesNoFileBehind) {
  auto written = write_whole(at("missing/out.png"), bytes_of("x"));
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), os_error_text(ENOENT));
  fs::create_directory(at("folder"));
  written = write_whole(at("folder"), bytes_of("x"));
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), os_error_text(EISDIR));
  // Only the folder made above may remain, so neither failed attempt left a temporary.
  EXPECT_EQ(listing(), std::vector<std::string>{"folder"});
}

// A reader of a pipe, on its own thread, so that a FIFO's open and a full
// pipe's write never wait on the test itself.
struct PipeReader {
  // Filled by the thread, so read it only after joining.
  std::string got;
  // Declared after the string, so that the string is already constructed when the thread starts to
  // use it.
  std::thread thread;
  // The callable runs on the new thread, because opening a FIFO for reading waits until a writer
  // opens it. The thread then owns the descriptor and closes it.
  explicit PipeReader(std::function<int()> open_read_end)
      : thread([this, open = std::move(open_read_end)] {
          const int fd = open();
          // A failed open leaves the string empty, which the comparison in the test then reports.
          if (fd < 0) return;
          got = drain(fd);
          ::close(fd);
        }) {}
  ~PipeReader() {
    // Covers a test that an assertion ended before its own join; destroying a joinable thread
    // would terminate the program.
    if (thread.joinable()) thread.join();
  }
};

TEST_F(Output, AFifoGetsTheBytesStraightAndStaysAFifo) {
  const std::string fifo = at("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // More than a pipe holds, so the writer must really stream into it.
  const std::string payload(300'000, 'p');
  PipeReader reader([&] { return ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC); });
  ASSERT_TRUE(write_whole(fifo, bytes_of(payload)).has_value());
  reader.thread.join();
  EXPECT_EQ(reader.got, payload);
  EXPECT_TRUE(S_ISFIFO(mode_of(fifo)));
  EXPECT_EQ(listing(), std::vector<std::string>{"fifo"});
}

TEST_F(Output, ADescriptorPathOrALinkToOneGetsTheBytesStraight) {
  // The plain descriptor comes first, while the folder is still empty; the second round leaves its
  // link in the listing.
  for (const bool through_link : {false, true}) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    const std::string descriptor = "/proc/self/fd/" + std::to_string(ends[1]);
    std::string target = descriptor;
    if (through_link) {
      target = at("stdout-link");
      fs::create_symlink(descriptor, target);
    }
    // The reader takes over the read end, while the write end stays with the test.
    PipeReader reader([&] { return ends[0]; });
    // The result is kept and checked only after the close and the join: the reader reaches the end
    // of the pipe only once the write end is closed.
    const auto written = write_whole(target, bytes_of("through the descriptor"));
    ::close(ends[1]);
    reader.thread.join();
    ASSERT_TRUE(written.has_value()) << written.error();
    EXPECT_EQ(reader.got, "through the descriptor") << target;
    if (through_link) EXPECT_TRUE(S_ISLNK(mode_of(target)));
    EXPECT_EQ(listing(), through_link ? std::vector<std::string>{"stdout-link"} : std::vector<std::string>{});
  }
}

TEST_F(Output, ARegularFileBehindADescriptorIsAppendedTo) {
  const std::string file = at("log");
  // Opened without O_APPEND and left at offset 5 by the write below, so the new bytes must land
  // after "kept;" and not over it.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "kept;", 5), 5);
  const auto before = identity_of(file);
  const auto written = write_whole("/dev/fd/" + std::to_string(fd), bytes_of("added"));
  ::close(fd);
  ASSERT_TRUE(written.has_value()) << written.error();
  EXPECT_EQ(contents(file), "kept;added");
  // The same identity shows that the file was extended and not swapped for a new one.
  EXPECT_EQ(identity_of(file), before);
}

TEST_F(Output, ACharacterDeviceIsWrittenAndNeverReplaced) {
  if (::geteuid() != 0) GTEST_SKIP() << "making a device node needs root";
  // Our own node of the null device, in the scratch folder.
  const std::string device = at("null");
  ASSERT_EQ(::mknod(device.c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
  ASSERT_TRUE(write_whole(device, bytes_of("discarded")).has_value());
  EXPECT_TRUE(S_ISCHR(mode_of(device)));
  EXPECT_EQ(listing(), std::vector<std::string>{"null"});
  // The full device: the failure is told, and the node is still there.
  const std::string full = at("full");
  ASSERT_EQ(::mknod(full.c_str(), S_IFCHR | 0666, ::makedev(1, 7)), 0);
  const auto written = write_whole(full, bytes_of("no room"));
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), os_error_text(ENOSPC));
  EXPECT_TRUE(S_ISCHR(mode_of(full)));
}

TEST_F(Output, InPlaceAHeldDescriptorReadsTheResult) {
  // As tumbler does: make the file, keep it open, let the thumbnailer write.
  const std::string output = at("thumbnail.png");
  // The held descriptor stays bound to this very file. Had the path been given a new file, the
  // descriptor would still read the old, empty one.
  const int held = ::open(output.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_TRUE(write_whole(output, bytes_of("PNG bytes"), Existing::WriteInPlace).has_value());
  ASSERT_EQ(::lseek(held, 0, SEEK_SET), 0);
  EXPECT_EQ(drain(held), "PNG bytes");
  ::close(held);
  // A longer old content is cut off, not left as a tail.
  ASSERT_TRUE(write_whole(output, bytes_of("PNG"), Existing::WriteInPlace).has_value());
  EXPECT_EQ(contents(output), "PNG");
  EXPECT_EQ(listing(), std::vector<std::string>{"thumbnail.png"});
  // A path that does not exist yet is made whole as ever.
  ASSERT_TRUE(write_whole(at("new.png"), bytes_of("new"), Existing::WriteInPlace).has_value());
  EXPECT_EQ(contents(at("new.png")), "new");
}

TEST_F(Output, InPlaceAFailedWriteLeavesTheFileEmpty) {
  // A file limit on the process stands in for a full disk: the write stops at 4 bytes.
  const std::string output = at("thumbnail.png");
  // Old content is there first, so an empty file at the end shows that it was really cut off.
  ASSERT_TRUE(write_whole(output, bytes_of("old"), Existing::Replace).has_value());
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit, which skips the fixture's destructor; otherwise it would
  // remove the scratch folder while the parent still needs it.
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of ending the child.
    // The text has 17 bytes, so it cannot fit in 4.
    struct rlimit limit{4, 4};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const auto written = write_whole(output, bytes_of("a picture too big"), Existing::WriteInPlace);
    ::_exit(!written && written.error() == os_error_text(EFBIG) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(contents(output), "");
}

TEST_F(Output, SameFileSeesThroughNamesAndLinks) {
  ASSERT_TRUE(write_whole(at("doc.brindlewick"), bytes_of("doc")).has_value());
  ASSERT_TRUE(write_whole(at("other"), bytes_of("other")).has_value());
  fs::create_symlink("doc.brindlewick", at("link"));
  fs::create_hard_link(at("doc.brindlewick"), at("hard"));
  // The folder must exist, or the paths through "sub/.." would not resolve.
  fs::create_directory(at("sub"));
  struct Case {
    std::string a, b;
    bool same;
  };
  const std::vector<Case> cases{
      {at("doc.brindlewick"), at("doc.brindlewick"), true},
      {at("doc.brindlewick"), at("sub/../doc.brindlewick"), true},
      {at("doc.brindlewick"), at("link"), true},
      {at("doc.brindlewick"), at("hard"), true},
      {at("doc.brindlewick"), at("other"), false},
      {at("doc.brindlewick"), at("missing"), false},
      // Neither exists yet: one place, so one file once either is made.
      {at("new"), at("sub/../new"), true},
      {at("new"), at("sub/new"), false},
  };
  for (const Case& c : cases) EXPECT_EQ(same_file(c.a, c.b), c.same) << c.a << " and " << c.b;
}

// The umask as the kernel reports it, read without changing it.
std::string umask_seen() {
  // The umask call can only report the old value by setting a new one, which would disturb what is
  // being watched.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("Umask:")) return line;
  }
  return {};
}

TEST_F(Output, WritersNeverChangeTheUmask) {
  const std::string before = umask_seen();
  // Without an Umask line each reading would be empty, and comparing them would prove nothing.
  ASSERT_FALSE(before.empty());
  std::atomic<bool> writing{true};
  std::atomic<int> changes{0};
  std::thread watcher([&] {
    while (writing.load()) {
      // This samples the value in a loop, so a very short change could slip by; the 400 writes
      // give it many chances to see one.
      if (umask_seen() != before) changes.fetch_add(1);
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&, t] {
      // Each writer has a target of its own, so the writers do not replace each other's files.
      for (int i = 0; i < 100; ++i) (void)write_whole(at("out" + std::to_string(t)), bytes_of("x"));
    });
  }
  for (auto& writer : writers) writer.join();
  // Cleared only after the writers have ended, so the watcher runs for as long as they do.
  writing = false;
  watcher.join();
  EXPECT_EQ(changes.load(), 0);
}

TEST(OsErrorText, GivesTheSystemsTextAndTheNumber) {
  EXPECT_TRUE(os_error_text(ENOENT).ends_with(" (os error 2)"));
  EXPECT_EQ(os_error_text(ENOENT).find(std::strerror(ENOENT)), 0u);
}

// In a child process: what the guard does to a signal that arrives while a
// temporary file exists.
class SignalGuard : public Output, public ::testing::WithParamInterface<int> {};

TEST_P(SignalGuard, RemovesTheTemporariesAndEndsAsTheSignalWould) {
  const int signal_number = GetParam();
  int ready[2];
  // The child sends one byte through this pipe once its temporary exists, so the signal cannot
  // arrive too early.
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Installed in the child only, and before the temporary is made, so that no moment is left
    // uncovered.
    brindlewick_frontend::remove_temporaries_on_signals();
    auto temporary = brindlewick_frontend::Temporary::create(dir_.string() + "/");
    if (!temporary || ::write(temporary->fd(), "partial", 7) != 7) ::_exit(3);
    (void)::write(ready[1], "r", 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char byte = 0;
  // The parent has closed its own write end, so if the child ends early this read returns 0
  // instead of waiting forever.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  // The temporary must be seen now, or the empty listing at the end would prove nothing.
  ASSERT_EQ(listing().size(), 1u);
  EXPECT_TRUE(listing().front().starts_with(brindlewick_frontend::TEMPORARY_PREFIX));
  ::kill(child, signal_number);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The child must die of the signal itself, not exit with a code, so that whoever started it can
  // tell it was stopped.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << status;
  EXPECT_TRUE(listing().empty());
}

INSTANTIATE_TEST_SUITE_P(Stops, SignalGuard, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) { return std::string(info.param == SIGINT ? "Int" : "Term"); });

TEST_F(Output, AClosedPipeFailsTheWriteWithEpipeInsteadOfEndingTheProcess) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The same call that sets up the cleanup is expected to keep SIGPIPE from ending the process.
    brindlewick_frontend::remove_temporaries_on_signals();
    int ends[2];
    if (::pipe(ends) != 0) ::_exit(3);
    ::close(ends[0]);
    // The read end is already closed, so this write has no reader left. Exit code 3 marks a failed
    // setup, 1 a wrong result.
    const auto written = write_whole("/proc/self/fd/" + std::to_string(ends[1]), bytes_of("nobody reads"));
    ::_exit(!written && written.error() == os_error_text(EPIPE) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
