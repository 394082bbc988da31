// Foundation as the glue uses it: URL path conversion, strings, and the error
// object with its one-entry userInfo.
#include <brindlewick_platform/platform.hpp>
#include <macos_standin/testing.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

using platform::send;

SEL sel(const char* name) { return sel_registerName(name); }

struct PathCase {
  const char* name;
  std::string url_text;  // empty: a file URL of `path` made with make_file_url
  std::string path;
  // When NO, the buffer's content is not checked and expected is left empty.
  BOOL converts;
  std::string expected;
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class FileSystemRepresentation : public ::testing::TestWithParam<PathCase> {};

// The buffer of 1024 bytes has to hold the path and its terminating NUL, so the longest path that
// converts has 1023 bytes.
TEST_P(FileSystemRepresentation, FillsTheBufferOnlyWhenThePathAndItsNulFit) {
  const PathCase& c = GetParam();
  // An empty url_text selects the path form. The case named Empty therefore uses the text "file:",
  // since an empty text would test something else.
  id url = c.url_text.empty() ? macos_standin::make_file_url(c.path) : macos_standin::make_url(c.url_text);
  ASSERT_NE(url, nil);
  // Zeroed first, so that reading it as a C string stops inside the buffer as long as its last
  // byte is left alone.
  char buffer[1024] = {};
  const BOOL converted =
      send<BOOL, char*, NSUInteger>(url, sel("getFileSystemRepresentation:maxLength:"), buffer, sizeof buffer);
  EXPECT_EQ(converted, c.converts);
  if (c.converts) EXPECT_EQ(std::string{buffer}, c.expected);
  objc_release(url);
}

// The slash and 1022 letters make 1023 bytes, 1024 with the NUL, which just fits; one letter more
// needs 1025 and is refused. An encoded NUL is refused because a C string would end there and name
// another file, /tmp/a instead of the whole path. An empty path still converts, to an empty
// string.
INSTANTIATE_TEST_SUITE_P(
    Paths, FileSystemRepresentation,
    ::testing::Values(PathCase{"Of1023Bytes", "", "/" + std::string(1022, 'a'), YES, "/" + std::string(1022, 'a')},
                      PathCase{"Of1024Bytes", "", "/" + std::string(1023, 'a'), NO, ""},
                      PathCase{"NotAFileUrl", "https://example.org/doc.brindlewick", "", NO, ""},
                      PathCase{"PercentDecoded", "file:///tmp/a%20b.brindlewick", "", YES, "/tmp/a b.brindlewick"},
                      PathCase{"WithANulInside", "file:///tmp/a%00b", "", NO, ""},
                      PathCase{"Empty", "file:", "", YES, ""},
                      PathCase{"LocalhostAuthority", "file://localhost/tmp/x", "", YES, "/tmp/x"}),
    [](const auto& info) { return std::string{info.param.name}; });

TEST(Foundation, RelativeFileUrlsAreTakenFromTheWorkingDirectory) {
  id url = macos_standin::make_file_url("doc.brindlewick");
  char buffer[1024] = {};
  // The extra parentheses keep the commas between the template arguments from splitting the
  // macro's argument.
  ASSERT_TRUE((send<BOOL, char*, NSUInteger>(url, sel("getFileSystemRepresentation:maxLength:"), buffer, 1024)));
  EXPECT_EQ(std::string{buffer}, (std::filesystem::current_path() / "doc.brindlewick").string());
  EXPECT_TRUE(send<BOOL>(url, sel("isFileURL")));
  objc_release(url);
}

TEST(Foundation, StringsTakeValidUtf8OnlyAndFailedInitialisersLeaveNothing) {
  const long before = macos_standin::live_objects();
  // The caller owns what this returns. On nil nothing is left to release, as the initialiser has
  // disposed of the object from alloc; the final count relies on that for each refused input.
  auto make = [](std::string_view bytes, NSStringEncoding encoding) {
    id string = send<id>(objc_getClass("NSString"), sel("alloc"));
    return send<id, const void*, NSUInteger, NSStringEncoding>(string, sel("initWithBytes:length:encoding:"),
                                                               bytes.data(), bytes.size(), encoding);
  };
  id text = make("can't read the file: caf\xC3\xA9", NSUTF8StringEncoding);
  ASSERT_NE(text, nil);
  EXPECT_EQ(std::string{send<const char*>(text, sel("UTF8String"))}, "can't read the file: caf\xC3\xA9");
  // The length is in bytes, not characters: the accented letter takes two, so 25 characters give
  // 26.
  EXPECT_EQ((send<NSUInteger, NSStringEncoding>(text, sel("lengthOfBytesUsingEncoding:"), NSUTF8StringEncoding)), 26u);
  objc_release(text);

  // In order: an overlong form of NUL, an encoded surrogate (U+D800), a code point just above the
  // last valid one (U+110000), and a two-byte sequence cut off after its first byte.
  for (std::string_view bad : {"\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "caf\xC3"}) {
    EXPECT_EQ(make(bad, NSUTF8StringEncoding), nil) << "refused: " << ::testing::PrintToString(std::string{bad});
  }
  EXPECT_EQ(make("plain", NSStringEncoding{1}), nil) << "only UTF-8 is known";
  EXPECT_EQ(macos_standin::live_objects(), before);
}

TEST(Foundation, AnErrorKeepsItsDomainAndOneEntryUserInfoAfterTheMakerDropsThem) {
  const long before = macos_standin::live_objects();
  id message = macos_standin::make_string("the file has no preview");
  id domain = macos_standin::make_string("org.brindlewick.quicklook");
  const id objects[] = {message};
  const id keys[] = {NSLocalizedDescriptionKey};
  id info = send<id, const id*, const id*, NSUInteger>(send<id>(objc_getClass("NSDictionary"), sel("alloc")),
                                                       sel("initWithObjects:forKeys:count:"), objects, keys, 1);
  // From here on the dictionary holds the sole reference to the message, and after the next two
  // releases the error alone keeps the domain and the dictionary alive.
  objc_release(message);
  id error = send<id, id, NSInteger, id>(send<id>(objc_getClass("NSError"), sel("alloc")),
                                         sel("initWithDomain:code:userInfo:"), domain, 3, info);
  objc_release(domain);
  objc_release(info);

  const macos_standin::ErrorInfo seen = macos_standin::error_info(error);
  EXPECT_EQ(seen.domain, "org.brindlewick.quicklook");
  EXPECT_EQ(seen.code, 3);
  EXPECT_EQ(seen.user_info_count, 1u);
  EXPECT_EQ(seen.description, "the file has no preview");
  EXPECT_EQ(send<NSInteger>(error, sel("code")), 3);
  EXPECT_EQ(macos_standin::string_value(send<id>(error, sel("localizedDescription"))), "the file has no preview");
  EXPECT_EQ(macos_standin::string_value(
                send<id, id>(send<id>(error, sel("userInfo")), sel("objectForKey:"), NSLocalizedDescriptionKey)),
            "the file has no preview");
  // The two are the domain and the message. Reading the description in three ways above made no
  // further string, and the constant key is not counted.
  EXPECT_EQ(macos_standin::live_objects("NSString"), 2);
  objc_release(error);
  EXPECT_EQ(macos_standin::live_objects(), before) << "the error released its domain and userInfo";
}

TEST(Foundation, DataCopiesItsBytes) {
  // Six bytes, the first of them not valid as UTF-8, so the data must be kept as raw bytes.
  std::string bytes = "\x89PNG\r\n";
  id data = send<id, const void*, NSUInteger>(send<id>(objc_getClass("NSData"), sel("alloc")),
                                              sel("initWithBytes:length:"), bytes.data(), bytes.size());
  // Changing the source after the initialiser has returned would show in the data if it merely
  // pointed at these bytes.
  bytes[1] = 'X';
  const auto seen = macos_standin::data_value(data);
  EXPECT_EQ(std::string(seen.begin(), seen.end()), "\x89PNG\r\n");
  EXPECT_EQ(send<NSUInteger>(data, sel("length")), 6u);
  objc_release(data);
}

TEST(Foundation, TheConstantsAreStringsAndTypesThatNeverDie) {
  EXPECT_EQ(macos_standin::string_value(NSLocalizedDescriptionKey), "NSLocalizedDescription");
  EXPECT_EQ(std::string{object_getClassName(UTTypePNG)}, "UTType");
  EXPECT_EQ(macos_standin::string_value(send<id>(UTTypePNG, sel("identifier"))), "public.png");
  objc_release(objc_retain(UTTypePNG));
  // This release has no matching retain. It would free an ordinary object holding one reference,
  // yet the identifier must still be readable afterwards.
  objc_release(UTTypePNG);
  EXPECT_EQ(macos_standin::string_value(send<id>(UTTypePNG, sel("identifier"))), "public.png");
}

}  // namespace
