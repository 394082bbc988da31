// The app-extension host: the bundle's property list and its refusals, serving
// thumbnails and previews, the completion protocol, and the executable's own
// NSExtensionMain.
#include "providers.hpp"

#include <gtest/gtest.h>
#include <spng.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// Drives the extension host against bundles laid out in a temporary folder for each test, and
// checks the exit status, both output streams and the files written. The string helpers build a
// property list, bundle() writes it and gives back an executable path, and serve() hands that path
// with a command line to the host inside this process; the last test runs a real program through
// the shell instead. SetUp must register the provider classes first, because the property lists
// name them as principal classes. Across the tests status 0 means served, 1 that a file failed,
// and 2 that the bundle or the command line was refused.
std::string read_file(const fs::path& path) {
  std::ifstream in{path, std::ios::binary};
  return {std::istreambuf_iterator<char>{in}, std::istreambuf_iterator<char>{}};
}

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out{path, std::ios::binary};
  out << text;
}

// The attributes dictionary, with QLIsDataBasedPreview or without.
std::string attributes(bool data_based = false) {
  return std::string{"<key>NSExtensionAttributes</key><dict><key>QLSupportedContentTypes</key>"
                     "<array><string>org.brindlewick.document</string></array>"} +
         (data_based ? "<key>QLIsDataBasedPreview</key><true/>" : "") + "</dict>";
}

// An Info.plist around an NSExtension dictionary body.
std::string info_plist(const std::string& extension_body, const std::string& top = "") {
  // The DOCTYPE and the XML comment are there so that each list built here also checks that the
  // reader gets past them. The text in top lands beside NSExtension in the outer dictionary, which
  // is where CFBundleExecutable belongs.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n<dict>\n  <!-- as the bundles write it -->\n" +
         top + "  <key>NSExtension</key>\n  <dict>\n" + extension_body + "\n  </dict>\n</dict>\n</plist>\n";
}

// Here data_based defaults to true, the opposite of attributes(), so a preview list is acceptable
// unless a test passes false.
std::string extension(const std::string& point, const std::string& principal, bool data_based = true) {
  return "<key>NSExtensionPointIdentifier</key><string>" + point +
         "</string>\n<key>NSExtensionPrincipalClass</key><string>" + principal + "</string>\n" + attributes(data_based);
}

// Both strings are built at start-up in order of definition, so they must stay above the parameter
// list that joins them into property lists.
const std::string THUMBNAIL = "com.apple.quicklook.thumbnail";
const std::string PREVIEW = "com.apple.quicklook.preview";

// A status of -1 means that no exit code was obtained, which keeps it apart from the host's own 0,
// 1 and 2.
struct Served {
  int status = -1;
  std::string out;
  std::string err;
};

class Host : public ::testing::Test {
protected:
  void SetUp() override {
    // SetUp runs for each test while registered classes last as long as the process; this can be
    // repeated because provider_class() returns a class that already exists.
    standin_test::register_providers();
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // A parameterised test's names hold slashes ("InfoPlist/HostRefusal"); they
    // become dashes, so that the folder is one entry of the temporary folder and
    // TearDown removes all of it.
    std::string name =
        "standin-host-" + std::to_string(::getpid()) + "-" + test->test_suite_name() + "-" + test->name();
    std::ranges::replace(name, '/', '-');
    root_ = fs::path{::testing::TempDir()} / name;
    // Clears what an earlier process with the same id may have left behind, so that the checks for
    // absent files start from an empty folder.
    fs::remove_all(root_);
    // Compares the folders themselves and not their spelling, so a trailing slash on the temporary
    // folder does not matter. A failure ends SetUp before anything is created, and gtest then
    // skips the test body.
    ASSERT_TRUE(fs::equivalent(root_.parent_path(), fs::path{::testing::TempDir()})) << root_;
    // The host refuses an output folder that does not exist, so it is made here along with root_.
    fs::create_directories(out());
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path out() const { return root_ / "out"; }

  // Lays out NAME.appex/Contents/{Info.plist,MacOS/} and returns the executable's path.
  fs::path bundle(const std::string& plist, const std::string& name = "Test.appex") {
    // A second call with the same name overwrites the earlier Info.plist; a test that wants two
    // bundles side by side passes different names.
    const fs::path macos = root_ / name / "Contents" / "MacOS";
    fs::create_directories(macos);
    write_file(macos.parent_path() / "Info.plist", plist);
    // Nothing is created at this path. The host running in this process needs only the path, from
    // which it finds the bundle; the test that starts a program copies one here first.
    return macos / "ext";
  }

  Served serve(const fs::path& executable, std::vector<std::string> arguments) {
    std::ostringstream o, e;
    Served run;
    // The host runs in this process, so callers can compare live_objects() before and after the
    // call.
    run.status = macos_standin::run_host(executable, arguments, o, e);
    run.out = o.str();
    run.err = e.str();
    return run;
  }

  fs::path root_;
};

// Width and height stay 0 unless the whole image was decoded, so a check of the size also catches
// a broken PNG.
struct Picture {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

Picture decode_png(const std::string& bytes) {
  Picture picture;
  spng_ctx* ctx = spng_ctx_new(0);
  spng_set_png_buffer(ctx, bytes.data(), bytes.size());
  spng_ihdr ihdr{};
  std::size_t size = 0;
  // The spng calls return 0 on success. The size is asked for in RGBA8, the format decoded to, so
  // it is four bytes a pixel whatever format the file itself uses.
  if (spng_get_ihdr(ctx, &ihdr) == 0 && spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size) == 0) {
    picture.rgba.resize(size);
    if (spng_decode_image(ctx, picture.rgba.data(), size, SPNG_FMT_RGBA8, 0) == 0) {
      // Set only after decoding succeeds; until then rgba may already have its full length but
      // holds no picture.
      picture.width = ihdr.width;
      picture.height = ihdr.height;
    }
  }
  spng_ctx_free(ctx);
  return picture;
}

TEST_F(Host, DrawsEachThumbnailAtTheContextSizeTimesTheScaleAndReportsErrorReplies) {
  const long before = macos_standin::live_objects();
  const fs::path exe = bundle(info_plist(extension(THUMBNAIL, "BWHostThumbnail")));
  // No document is written to disk in these tests. The providers look only at the file name, and
  // one that starts with "fail" gets the error reply.
  const std::string good = (root_ / "doc.brindlewick").string();
  const std::string bad = (root_ / "fail.brindlewick").string();
  // The provider uses the request's maximum size as its context size, so 64x32 points at scale 2
  // must give 128x64 pixels. The failing file comes second and must not undo the first one's
  // picture.
  const Served run = serve(exe, {"--max", "64x32", "--scale", "2", "--out", out().string(), good, bad});

  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.out, good + ": thumbnail 64x32 points, 128x64 pixels\n");
  // The line is put together from the error's domain, code and description, in that order, after
  // the file's path.
  EXPECT_EQ(run.err, bad + ": org.brindlewick.quicklook 3: the file has no preview\n");
  const Picture picture = decode_png(read_file(out() / "doc.brindlewick.png"));
  ASSERT_EQ(picture.width, 128u);
  ASSERT_EQ(picture.height, 64u);
  // The provider fills the clip box with opaque red, so a pixel of another colour would mean that
  // the clip box does not cover the bitmap. The index counts bytes, four to a pixel, hence i / 4
  // in the message.
  for (std::size_t i = 0; i < picture.rgba.size(); i += 4) {
    ASSERT_EQ((std::array{picture.rgba[i], picture.rgba[i + 1], picture.rgba[i + 2], picture.rgba[i + 3]}),
              (std::array<std::uint8_t, 4>{255, 0, 0, 255}))
        << "pixel " << i / 4;
  }
  EXPECT_FALSE(fs::exists(out() / "fail.brindlewick.png"));
  EXPECT_EQ(macos_standin::live_objects(), before) << "requests, replies, blocks and the instance are gone";
}

TEST_F(Host, WritesThePreviewBytesTheDataBlockGivesAndPrintsTypeAndSize) {
  const long before = macos_standin::live_objects();
  const fs::path exe = bundle(info_plist(extension(PREVIEW, "BWHostPreview")));
  const std::string file = (root_ / "doc.brindlewick").string();
  const Served run = serve(exe, {"--out", out().string(), file});
  EXPECT_EQ(run.status, 0) << run.err;
  // The 26 bytes are "preview of " with 11 characters and "doc.brindlewick" with 15.
  EXPECT_EQ(run.out, file + ": preview public.png 1200x800, 26 bytes\n");
  // The content is plain text under a .png name: the host stores the bytes as the block gave them
  // and does not decode them.
  EXPECT_EQ(read_file(out() / "doc.brindlewick.png"), "preview of doc.brindlewick");
  EXPECT_EQ(macos_standin::live_objects(), before);
}

TEST_F(Host, FailsRequestsWhoseHandlerIsNotCalledExactlyOnce) {
  // BWHostSilent never calls its handler and BWHostTwice calls it two times with an error.
  for (const auto& [principal, calls] : {std::pair{"BWHostSilent", "0"}, std::pair{"BWHostTwice", "2"}}) {
    const fs::path exe = bundle(info_plist(extension(THUMBNAIL, principal)), std::string{principal} + ".appex");
    const Served run = serve(exe, {"--out", out().string(), "x.brindlewick"});
    EXPECT_EQ(run.status, 1);
    // Comparing the whole text shows that the count is reported in place of the "once" error that
    // BWHostTwice passes.
    EXPECT_EQ(run.err, std::string{"x.brindlewick: the completion handler was called "} + calls +
                           " times before the request method returned (expected once)\n");
  }
}

// The name becomes part of the test's name, so gtest needs it to be unique and made of letters,
// digits and underscores. The text in says is looked for anywhere in the error output, not matched
// as a whole.
struct Refusal {
  const char* name;
  std::string plist;
  std::string says;
};

// gtest finds this through the argument's namespace, so it has to stay beside Refusal. Without it
// a failure would not show the case by its short name.
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

// Host already derives from ::testing::Test, so the parameter comes in through WithParamInterface;
// TestWithParam would bring in a second Test base.
class HostRefusal : public Host, public ::testing::WithParamInterface<Refusal> {};

TEST_P(HostRefusal, NamesWhatIsWrongWithTheBundleAndServesNothing) {
  const Refusal& r = GetParam();
  const fs::path exe = bundle(r.plist);
  const Served run = serve(exe, {"--out", out().string(), "doc.brindlewick"});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find(r.says), std::string::npos) << run.err;
  EXPECT_TRUE(run.out.empty());
  // The output folder was empty after SetUp, so this shows that the refusal came before any file
  // was written.
  EXPECT_TRUE(fs::is_empty(out()));
}

// The list for MalformedXml is written by hand so that its lines can be counted: the string closed
// by the wrong tag stands on the fifth, and the message must say so.
// PrincipalClassWithoutTheMethod names a class that is registered, but as a preview provider under
// the thumbnail point, so lookup succeeds and the method check fails. The lambda at the end names
// each test after its case.
INSTANTIATE_TEST_SUITE_P(
    InfoPlist, HostRefusal,
    ::testing::Values(
        Refusal{"NoNSExtension", "<plist><dict><key>CFBundleName</key><string>x</string></dict></plist>",
                "Test.appex: Info.plist has no NSExtension dictionary"},
        Refusal{"NoExtensionPoint",
                info_plist("<key>NSExtensionPrincipalClass</key><string>BWHostThumbnail</string>" + attributes()),
                "Info.plist has no NSExtension > NSExtensionPointIdentifier"},
        Refusal{"UnknownExtensionPoint", info_plist(extension("com.apple.widgetkit-extension", "BWHostThumbnail")),
                "NSExtensionPointIdentifier com.apple.widgetkit-extension is neither"},
        Refusal{"NoPrincipalClass",
                info_plist("<key>NSExtensionPointIdentifier</key><string>" + THUMBNAIL + "</string>" + attributes()),
                "Info.plist has no NSExtension > NSExtensionPrincipalClass"},
        Refusal{"UnregisteredPrincipalClass", info_plist(extension(THUMBNAIL, "BWNobody")),
                "Test.appex: principal class BWNobody is not registered"},
        Refusal{"PrincipalClassWithoutTheMethod", info_plist(extension(THUMBNAIL, "BWHostPreview")),
                "principal class BWHostPreview does not implement provideThumbnailForFileRequest:completionHandler:"},
        Refusal{"NoContentTypes",
                info_plist("<key>NSExtensionPointIdentifier</key><string>" + THUMBNAIL +
                           "</string><key>NSExtensionPrincipalClass</key><string>BWHostThumbnail</string>"
                           "<key>NSExtensionAttributes</key><dict/>"),
                "NSExtensionAttributes > QLSupportedContentTypes"},
        Refusal{"EmptyContentTypes",
                info_plist("<key>NSExtensionPointIdentifier</key><string>" + THUMBNAIL +
                           "</string><key>NSExtensionPrincipalClass</key><string>BWHostThumbnail</string>"
                           "<key>NSExtensionAttributes</key><dict><key>QLSupportedContentTypes</key><array/></dict>"),
                "NSExtensionAttributes > QLSupportedContentTypes"},
        Refusal{"PreviewNotDataBased", info_plist(extension(PREVIEW, "BWHostPreview", false)),
                "QLIsDataBasedPreview is not true"},
        Refusal{"OtherExecutable",
                info_plist(extension(THUMBNAIL, "BWHostThumbnail"),
                           "<key>CFBundleExecutable</key><string>brindlewick_ql_preview</string>"),
                "CFBundleExecutable is \"brindlewick_ql_preview\", but the executable is \"ext\""},
        Refusal{"MalformedXml", "<plist>\n<dict>\n<key>NSExtension</key>\n<dict>\n<string>x</dict></plist>",
                "Contents/Info.plist: line 5: "},
        Refusal{"UnknownEntity", info_plist(extension(THUMBNAIL, "BW&nbsp;Host")), "unknown entity &nbsp;"}),
    [](const auto& info) { return std::string{info.param.name}; });

TEST_F(Host, DecodesEntitiesInThePropertyList) {
  Class cls =
      standin_test::provider_class("BW<Host>&Thumbnail", "QLThumbnailProvider", &standin_test::provide_thumbnail);
  ASSERT_NE(cls, nullptr);
  // Mixes named, decimal and hexadecimal entities: &#62; is > and &#x61; is a. The result is
  // BW<Host>&Thumbail, one n short of the registered name, so the refusal prints the decoded text.
  const fs::path exe = bundle(info_plist(extension(THUMBNAIL, "BW&lt;Host&#62;&amp;Thumb&#x61;il")));
  // The principal class name is decoded before it is looked up.
  const Served wrong = serve(exe, {"--out", out().string(), "doc.brindlewick"});
  EXPECT_NE(wrong.err.find("principal class BW<Host>&Thumbail is not registered"), std::string::npos) << wrong.err;
  // The same entities with the n in place decode to the registered name, and the file is served.
  const fs::path right = bundle(info_plist(extension(THUMBNAIL, "BW&lt;Host&#62;&amp;Thumbnail")), "Right.appex");
  EXPECT_EQ(serve(right, {"--out", out().string(), "doc.brindlewick"}).status, 0);
}

TEST_F(Host, RefusesAnExecutableOutsideAnAppexAndBadCommandLines) {
  const fs::path exe = bundle(info_plist(extension(THUMBNAIL, "BWHostThumbnail")));
  // The bundle exists, but this path lies directly in root_ and not under Contents/MacOS, so no
  // bundle can be derived from it.
  const Served outside = serve(root_ / "ext", {"--out", out().string(), "doc.brindlewick"});
  EXPECT_EQ(outside.status, 2);
  EXPECT_NE(outside.err.find("the executable is not NAME.appex/Contents/MacOS/EXECUTABLE"), std::string::npos);

  // In order: no output folder option, no files, an output folder that does not exist, job counts
  // of 0 and 65, a size without a height, a scale in words, an unknown option, and an option
  // without its value.
  const std::vector<std::vector<std::string>> bad{
      {"doc.brindlewick"},
      {"--out", out().string()},
      {"--out", (root_ / "missing").string(), "doc.brindlewick"},
      {"--jobs", "0", "--out", out().string(), "doc.brindlewick"},
      {"--jobs", "65", "--out", out().string(), "doc.brindlewick"},
      {"--max", "256", "--out", out().string(), "doc.brindlewick"},
      {"--scale", "two", "--out", out().string(), "doc.brindlewick"},
      {"--frobnicate", "--out", out().string(), "doc.brindlewick"},
      {"--out"},
  };
  for (const auto& arguments : bad) {
    // The bundle is a valid one, so a status of 2 can come only from the arguments.
    const Served run = serve(exe, arguments);
    EXPECT_EQ(run.status, 2) << ::testing::PrintToString(arguments);
    EXPECT_FALSE(run.err.empty());
  }
  // Sizes and the scale are decimal: 0x0 is zero by zero (the default), a
  // hexadecimal number is no scale.
  EXPECT_EQ(serve(exe, {"--min", "0x0", "--max", "16x16", "--out", out().string(), "doc.brindlewick"}).status, 0);
  EXPECT_EQ(serve(exe, {"--min", "0.5x1.5", "--out", out().string(), "doc.brindlewick"}).status, 0);
  EXPECT_EQ(serve(exe, {"--scale", "0x2", "--out", out().string(), "doc.brindlewick"}).status, 2);
  // Read as decimal, the width is 0 and "10x10" is left over, which is no height. A hexadecimal
  // reading would accept it as 16 by 10.
  EXPECT_EQ(serve(exe, {"--max", "0x10x10", "--out", out().string(), "doc.brindlewick"}).status, 2);
  // Help needs neither an output folder nor a file, and it goes to standard output.
  const Served help = serve(exe, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, macos_standin::host_usage());
}

TEST_F(Host, TheExecutableServesThroughItsOwnNSExtensionMain) {
  const fs::path exe = bundle(info_plist(extension(THUMBNAIL, "BWHostThumbnail")));
  // The copy takes the file's permissions along, so it can be run from inside the bundle, where
  // its own path leads to the Info.plist.
  fs::copy_file(STANDIN_EXTENSION_FIXTURE, exe);
  // The command changes into root_ first, so "out" and the file names are relative to it. The
  // environment text is an assignment before the program and holds for that one command, and files
  // is left unquoted so that the shell splits it into separate arguments.
  auto run = [&](const std::string& environment, const std::string& files = "doc.brindlewick") {
    const std::string command = "cd '" + root_.string() + "' && " + environment + " '" + exe.string() +
                                "' --max 16x16 --out out " + files + " >stdout.txt 2>stderr.txt";
    // std::system returns a wait status and not an exit code, so the code has to be taken out of
    // it.
    const int status = std::system(command.c_str());
    return Served{WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(root_ / "stdout.txt"),
                  read_file(root_ / "stderr.txt")};
  };
  const Served served = run("BW_STANDIN_LIVE_REPORT=1");
  EXPECT_EQ(served.status, 0) << served.err;
  // No scale is given, and 16 points come out as 16 pixels, so the default scale is 1.
  EXPECT_EQ(served.out, "doc.brindlewick: thumbnail 16x16 points, 16x16 pixels\n");
  EXPECT_EQ(served.err, "live objects: 0\n");
  EXPECT_EQ(decode_png(read_file(out() / "doc.brindlewick.png")).width, 16u);

  const Served faulted = run("BW_STANDIN_FAULTS=ThumbnailReply");
  EXPECT_EQ(faulted.status, 1);
  // The fault leaves the provider with a nil reply, which it passes on with a nil error; the host
  // reports that as a failure of its own kind.
  EXPECT_EQ(faulted.err, "doc.brindlewick: the completion handler got neither a reply nor an error\n");

  // With @1 the first file is served and the second fails, so the number counts from zero.
  const Served second = run("BW_STANDIN_FAULTS=ThumbnailReply@1", "one.brindlewick two.brindlewick");
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.out, "one.brindlewick: thumbnail 16x16 points, 16x16 pixels\n");
  EXPECT_EQ(second.err, "two.brindlewick: the completion handler got neither a reply nor an error\n");
}

}  // namespace
