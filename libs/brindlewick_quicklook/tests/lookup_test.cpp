// The file lookup under failures a real file system won't produce on demand:
// the POSIX calls are replaced for the test's duration.

#include "brindlewick_quicklook/lookup.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "brindlewick_format/stream.hpp"
#include "brindlewick_quicklook/posix_calls.hpp"
#include "bw_test/document.hpp"

namespace brindlewick_quicklook {
namespace {

using brindlewick_format::os_error_text;

// What the replaced calls saw and what they should do; reset by each test's fixture.
struct Script {
  int open_flags = -1;
  int fstat_errno = 0;
  int closes = 0;
  int closed_fd = -1;
  int interrupt_every = 0;  // fail every n-th read with EINTR
  int fail_read_after = -1; // fail with EIO once this many reads succeeded
  int reads = 0;
  // When set, reads serve these bytes and then endless filler instead of the file.
  const bw_test::Bytes* served = nullptr;
  std::uint64_t position = 0;
  std::uint64_t largest_request_past_budget = 0;
  int reads_once_spent = 0;  // calls made after the budget's last byte was served
};
Script script;

const posix::Calls& real() { return posix::system_calls(); }

int fake_open(const char* path, int flags, mode_t mode) {
  script.open_flags = flags;
  return real().open(path, flags, mode);
}
int fake_fstat(int fd, struct stat* out) {
  if (script.fstat_errno != 0) {
    errno = script.fstat_errno;
    return -1;
  }
  return real().fstat(fd, out);
}
ssize_t fake_read(int fd, void* buffer, std::size_t count) {
  ++script.reads;
  if (script.interrupt_every > 0 && script.reads % script.interrupt_every == 0) {
    errno = EINTR;
    return -1;
  }
  if (script.fail_read_after >= 0 && script.reads > script.fail_read_after) {
    errno = EIO;
    return -1;
  }
  if (script.served == nullptr) return real().read(fd, buffer, count);
  if (script.position >= READ_BUDGET) ++script.reads_once_spent;
  if (script.position + count > READ_BUDGET) {
    script.largest_request_past_budget =
        std::max(script.largest_request_past_budget, script.position + count - READ_BUDGET);
  }
  auto* out = static_cast<std::uint8_t*>(buffer);
  for (std::size_t i = 0; i < count; ++i, ++script.position) {
    out[i] = script.position < script.served->size() ? (*script.served)[script.position] : std::uint8_t{'z'};
  }
  return static_cast<ssize_t>(count);
}
int fake_close(int fd) {
  ++script.closes;
  script.closed_fd = fd;
  return real().close(fd);
}

constexpr posix::Calls FAKE{fake_open, fake_fstat, fake_read, fake_close};

class Lookup : public ::testing::Test {
protected:
  void SetUp() override { script = Script{}; }
  posix::ScopedCalls calls_{FAKE};
};

const bw_test::Bytes PREVIEW = bw_test::to_bytes("\x89PNG not really, the lookup never looks");

TEST_F(Lookup, OpensReadOnlyNonBlockingAndCloseOnExecThenClosesOnce) {
  bw_test::TempFile file(bw_test::Document().preview_blob(PREVIEW, 5).bytes());
  auto png = finder_png(file.path_bytes());
  ASSERT_TRUE(png) << png.error();
  EXPECT_EQ(*png, PREVIEW);
  EXPECT_EQ(script.open_flags, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  EXPECT_EQ(script.closes, 1);
}

TEST_F(Lookup, FstatFailureReportsTheSystemTextAndClosesTheFile) {
  bw_test::TempFile file(bw_test::Document().preview_blob(PREVIEW).bytes());
  script.fstat_errno = EIO;
  auto opened = open_regular(file.path_bytes());
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), QuickLookError::read_failed(os_error_text(EIO)));
  EXPECT_EQ(opened.error().message(), "can't read the file: " + std::string(std::strerror(EIO)) + " (os error 5)");
  EXPECT_EQ(script.closes, 1);
  EXPECT_EQ(script.reads, 0);
}

TEST_F(Lookup, InterruptedReadsAreRetriedUnseen) {
  // Gzip and a long filler make many reads, so interruptions land everywhere,
  // including between the sniffed bytes and the rest.
  bw_test::TempFile file(bw_test::Document().preview_blob(PREVIEW, 100'000).gzip().bytes());
  for (int every : {2, 3}) {
    SCOPED_TRACE(every);
    script = Script{};
    script.interrupt_every = every;
    auto png = finder_png(file.path_bytes());
    ASSERT_TRUE(png) << png.error();
    EXPECT_EQ(*png, PREVIEW);
  }
}

TEST_F(Lookup, ReadErrorWithBudgetLeftIsTheReadersFormatError) {
  bw_test::TempFile file(bw_test::Document().preview_blob(PREVIEW, 50'000).bytes());
  for (int after : {0, 1, 3}) {
    SCOPED_TRACE(after);
    script = Script{};
    script.fail_read_after = after;
    auto png = finder_png(file.path_bytes());
    ASSERT_FALSE(png);
    EXPECT_EQ(png.error().kind(), QuickLookError::Kind::Format);
    EXPECT_EQ(png.error().message(), "not a BrindleWick file: incomplete preview data: " + os_error_text(EIO));
    EXPECT_EQ(script.closes, 1);
  }
}

TEST_F(Lookup, ReadsStopExactlyAtTheBudget) {
  // A preview blob that would end past the budget, in a file that never ends:
  // the reader gets exactly READ_BUDGET bytes, then end of data, and fails.
  const std::size_t json_size = READER_JSON_LIMIT - 4;
  bw_test::Document document;
  document.preview_blob_ref(0, READER_DATA_LIMIT).with_blob_region();
  std::string body(json_size - document.json_text().size() + 2, 'b');
  body.front() = body.back() = '"';
  const bw_test::Bytes prefix = document.body(body).content();
  ASSERT_EQ(document.json_text().size(), json_size);
  ASSERT_GT(json_size + 10 + READER_DATA_LIMIT, READ_BUDGET);

  bw_test::TempFile placeholder(bw_test::Bytes{});
  script.served = &prefix;
  auto png = finder_png(placeholder.path_bytes());
  ASSERT_FALSE(png);
  EXPECT_EQ(png.error(), QuickLookError::over_budget());
  EXPECT_EQ(script.position, READ_BUDGET);
  EXPECT_EQ(script.largest_request_past_budget, 0u) << "a read asked the file for more than the budget left";
  EXPECT_EQ(script.reads_once_spent, 0) << "a spent budget must end the data without asking the file";
}

TEST(File, OwnsItsDescriptorAlone) {
  int closes = 0;
  static int* counter = nullptr;
  counter = &closes;
  const posix::Calls counting{posix::system_calls().open, posix::system_calls().fstat, posix::system_calls().read,
                              [](int fd) {
                                ++*counter;
                                return ::close(fd);
                              }};
  posix::ScopedCalls calls(counting);
  {
    File a(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(a);
    File b(std::move(a));
    EXPECT_FALSE(a);
    File c(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    c = std::move(b);  // c's own descriptor is closed here
    EXPECT_EQ(closes, 1);
  }
  EXPECT_EQ(closes, 2);
}

}  // namespace
}  // namespace brindlewick_quicklook
