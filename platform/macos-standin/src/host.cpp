// The app-extension host: NSExtensionMain reads the bundle's Info.plist, makes
// an instance of the principal class and serves the requests of its command
// line, as the system's host would, on one or several threads.
#include "internal.hpp"
#include "plist.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace macos_standin::detail {
namespace {

/// The largest Info.plist read, in bytes (inclusive); ours are a few hundred.
constexpr std::uintmax_t MAX_INFO_PLIST_BYTES = 1 << 20;
/// The most requests served at a time (inclusive).
constexpr unsigned long MAX_JOBS = 64;

// On a usage error run_host prints this text only up to its first newline, so the synopsis has to
// stay complete on that first line.
constexpr std::string_view USAGE =
    "usage: EXECUTABLE [--min WxH] [--max WxH] [--scale S] [--jobs N] --out DIR FILE...\n"
    "\n"
    "Serves one Quick Look request for each FILE, as the system's app-extension host\n"
    "would, and writes what the extension answers to DIR/NAME.png, NAME being the\n"
    "FILE's file name.\n"
    "\n"
    "  --min WxH    thumbnail minimumSize in points (default 0x0)\n"
    "  --max WxH    thumbnail maximumSize in points (default 256x256)\n"
    "  --scale S    thumbnail scale, pixels per point (default 1)\n"
    "  --jobs N     serve N requests at a time, each on its own thread (1 to 64, default 1)\n"
    "  --out DIR    where the answers go (must exist)\n"
    "  --help       this text\n"
    "\n"
    "Thumbnail: draws the reply into a bitmap context of its context size times the\n"
    "scale (rounded up) and writes it as a PNG. Preview: writes the bytes that the\n"
    "data-creation block gives. On stdout, one line per answer:\n"
    "  FILE: thumbnail WxH points, PWxPH pixels\n"
    "  FILE: preview TYPE WxH, N bytes\n"
    "On stderr, one line per failed request:\n"
    "  FILE: DOMAIN CODE: DESCRIPTION            (an error reply)\n"
    "  FILE: PROBLEM                             (the extension broke the protocol)\n"
    "Exit status: 0 when every request was answered with a reply, 1 when any failed,\n"
    "2 when nothing could be served (usage, bundle, principal class).\n";

constexpr std::string_view THUMBNAIL_POINT = "com.apple.quicklook.thumbnail";
constexpr std::string_view PREVIEW_POINT = "com.apple.quicklook.preview";

// The command line after parsing. Sizes are in points and scale is pixels per point. The out field
// is optional so that parse_options can tell a missing --out from a given one; it stays empty when
// help is set.
struct Options {
  CGSize minimum{0, 0};
  CGSize maximum{256, 256};
  CGFloat scale = 1;
  unsigned jobs = 1;
  std::optional<fs::path> out;
  std::vector<std::string> files;
  bool help = false;
};

// Gives the shortest text that reads back as the same double: 256.0 becomes "256" and 1.5 stays
// "1.5". The shorter of fixed and scientific notation wins, so 100000 prints as "1e+05".
std::string number(double v) {
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
  return ec == std::errc{} ? std::string(buffer, end) : std::string{"?"};
}

// A decimal number as the usage shows them ("256", "1.5", "0"); no hexadecimal
// forms, which strtod would take ("0x0" is a size of zero by zero, not a hex zero).
std::optional<double> parse_double(std::string_view text) {
  if (text.empty()) return std::nullopt;
  double v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The whole text must be consumed: "12px" parses 12 but stops at the "p", so it is refused
  // rather than cut short.
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// Splits at the first "x" and needs a number on both sides. "256x128" gives 256 by 128; "x5" fails
// on its empty width, and "1x2x3" fails because "2x3" is not a number.
std::optional<CGSize> parse_size(std::string_view text) {
  const std::size_t x = text.find('x');
  if (x == std::string_view::npos) return std::nullopt;
  const auto w = parse_double(text.substr(0, x));
  const auto h = parse_double(text.substr(x + 1));
  if (!w || !h) return std::nullopt;
  return CGSize{*w, *h};
}

// Walks the arguments once, left to right, and stops at the first error. A repeated option
// overwrites the earlier value, while file names add up in the order given. On success, either
// help is set, or out has a value and files is not empty.
std::expected<Options, std::string> parse_options(std::span<const std::string> args) {
  Options o;
  bool files_only = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Only a leading "--" marks an option, so "-" and "-x" are file names. After a bare "--"
    // everything is a file name, including a second "--".
    if (files_only || !a.starts_with("--")) {
      o.files.push_back(a);
      continue;
    }
    if (a == "--") {
      files_only = true;
      continue;
    }
    // Returns before the checks for --out and FILE, so --help works alone. An error in an earlier
    // argument still wins, since parsing stops there.
    if (a == "--help") {
      o.help = true;
      return o;
    }
    if (a != "--min" && a != "--max" && a != "--scale" && a != "--jobs" && a != "--out") {
      return std::unexpected{"unknown option " + a};
    }
    // Past this point the option is known to take a value. The next argument is consumed whatever
    // it looks like: "--min --help" reports that --min takes WxH, and does not show the help.
    if (i + 1 == args.size()) return std::unexpected{a + " needs a value"};
    const std::string& value = args[++i];
    if (a == "--min" || a == "--max") {
      const auto size = parse_size(value);
      if (!size) return std::unexpected{a + " takes WxH, not " + value};
      (a == "--min" ? o.minimum : o.maximum) = *size;
    } else if (a == "--scale") {
      const auto scale = parse_double(value);
      if (!scale) return std::unexpected{"--scale takes a number, not " + value};
      o.scale = *scale;
    } else if (a == "--jobs") {
      unsigned long jobs = 0;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), jobs);
      // from_chars takes no sign for an unsigned target, so "-1" and "+4" fail here, as do "4x"
      // (text left over) and a count too large for the type. The bound of 64 also makes the
      // narrowing cast below lossless. The message and USAGE spell out the limit, so they must
      // change together with MAX_JOBS.
      if (ec != std::errc{} || end != value.data() + value.size() || jobs < 1 || jobs > MAX_JOBS) {
        return std::unexpected{"--jobs takes a count from 1 to 64, not " + value};
      }
      o.jobs = static_cast<unsigned>(jobs);
    } else {
      o.out = fs::path{value};
    }
  }
  if (!o.out) return std::unexpected{std::string{"--out DIR is required"}};
  if (o.files.empty()) return std::unexpected{std::string{"no FILE to serve"}};
  return o;
}

// What read_bundle keeps from the bundle. The name prefixes the error messages, preview chooses
// between the two kinds of request (false means thumbnail), and principal is the class name that
// run_host looks up.
struct Bundle {
  std::string name;  // NAME.appex
  bool preview = false;
  std::string principal;
};

// Finds the bundle from the executable's own path, then checks Info.plist step by step and returns
// the first problem as a message. A Bundle comes back only when every check has passed.
std::expected<Bundle, std::string> read_bundle(const fs::path& executable) {
  const fs::path macos = executable.parent_path();
  const fs::path contents = macos.parent_path();
  const fs::path appex = contents.parent_path();
  // For /x/Foo.appex/Contents/MacOS/Foo the three parents are MacOS, Contents and Foo.appex. Each
  // level is checked by name, because contents is where Info.plist is looked for next.
  if (executable.filename().empty() || macos.filename() != "MacOS" || contents.filename() != "Contents" ||
      appex.extension() != ".appex" || appex.stem().empty()) {
    return std::unexpected{executable.string() + ": the executable is not NAME.appex/Contents/MacOS/EXECUTABLE"};
  }
  Bundle bundle;
  bundle.name = appex.filename().string();
  // Needs bundle.name to be set already, as it starts every message with it.
  auto refuse = [&](std::string what) { return std::unexpected{bundle.name + ": " + what}; };

  const fs::path plist_path = contents / "Info.plist";
  std::error_code ec;
  // The size is checked before the contents are read, so an oversized file is turned down without
  // being loaded into memory.
  const auto size = fs::file_size(plist_path, ec);
  if (ec) return refuse("can't read Contents/Info.plist: " + ec.message());
  if (size > MAX_INFO_PLIST_BYTES) return refuse("Contents/Info.plist is larger than 1 MiB");
  std::ifstream in{plist_path, std::ios::binary};
  std::string xml{std::istreambuf_iterator<char>{in}, std::istreambuf_iterator<char>{}};
  // A file that could not be opened has its fail bit set without the end-of-file bit, which is the
  // state tested here.
  if (!in && !in.eof()) return refuse("can't read Contents/Info.plist");
  auto plist = parse_plist(xml);
  if (!plist) return refuse("Contents/Info.plist: " + plist.error());
  if (plist->kind != PlistValue::Kind::Dict) return refuse("Contents/Info.plist does not hold a dictionary");

  // Takes the result of find directly: an absent key (null), a value of another kind and an empty
  // string all come back as nullopt, so callers treat the three alike.
  auto string_at = [](const PlistValue* v) -> std::optional<std::string> {
    if (v == nullptr || v->kind != PlistValue::Kind::String || v->text.empty()) return std::nullopt;
    return v->text;
  };
  // The key may be absent. If it is present it has to match the running file's name; a value that
  // is not a string, or is empty, gives nullopt, which equals no name and is refused too.
  if (const PlistValue* exe = plist->find("CFBundleExecutable")) {
    if (string_at(exe) != executable.filename().string()) {
      return refuse("CFBundleExecutable is \"" + exe->text + "\", but the executable is \"" +
                    executable.filename().string() + "\"");
    }
  }
  const PlistValue* extension = plist->find("NSExtension");
  if (extension == nullptr || extension->kind != PlistValue::Kind::Dict) {
    return refuse("Info.plist has no NSExtension dictionary");
  }
  const auto point = string_at(extension->find("NSExtensionPointIdentifier"));
  if (!point) return refuse("Info.plist has no NSExtension > NSExtensionPointIdentifier");
  if (*point != THUMBNAIL_POINT && *point != PREVIEW_POINT) {
    return refuse("NSExtensionPointIdentifier " + *point + " is neither " + std::string{THUMBNAIL_POINT} + " nor " +
                  std::string{PREVIEW_POINT});
  }
  bundle.preview = *point == PREVIEW_POINT;
  const auto principal = string_at(extension->find("NSExtensionPrincipalClass"));
  if (!principal) return refuse("Info.plist has no NSExtension > NSExtensionPrincipalClass");
  bundle.principal = *principal;
  const PlistValue* attributes = extension->find("NSExtensionAttributes");
  if (attributes == nullptr || attributes->kind != PlistValue::Kind::Dict) {
    return refuse("Info.plist has no NSExtension > NSExtensionAttributes dictionary");
  }
  const PlistValue* types = attributes->find("QLSupportedContentTypes");
  // The list must hold at least one entry, and every entry must be a non-empty string. It is only
  // validated: Bundle does not keep it, and the files served are not compared with it.
  const bool types_ok =
      types != nullptr && types->kind == PlistValue::Kind::Array && !types->items.empty() &&
      std::ranges::all_of(types->items, [&](const PlistValue& t) { return string_at(&t).has_value(); });
  if (!types_ok) {
    return refuse("Info.plist has no NSExtension > NSExtensionAttributes > QLSupportedContentTypes "
                  "(a non-empty array of strings)");
  }
  // Checked for previews only; a thumbnail bundle may leave the key out. The value must be a plist
  // boolean, so the string "true" is refused.
  if (bundle.preview) {
    const PlistValue* data_based = attributes->find("QLIsDataBasedPreview");
    if (data_based == nullptr || data_based->kind != PlistValue::Kind::Boolean || !data_based->boolean) {
      return refuse("NSExtensionAttributes > QLIsDataBasedPreview is not true; this host serves data-based previews");
    }
  }
  return bundle;
}

/// What the completion handler was given; the handler may be called from any thread.
struct Answer {
  std::mutex mutex;
  // Goes on counting after the first call, so that serve can report how many times the handler
  // ran.
  int calls = 0;
  id reply = nullptr;
  id error = nullptr;
  // Only the first call's objects are kept. They are retained because serve drains its autorelease
  // pool before it looks at them; later calls raise the count and leave the stored pair alone.
  void record(id r, id e) {
    std::lock_guard lock{mutex};
    if (++calls == 1) {
      reply = objc_retain(r);
      error = objc_retain(e);
    }
  }
  // Runs when the last shared_ptr goes, which may be the one held by a copy of the completion
  // handler rather than the one in serve.
  ~Answer() {
    objc_release(reply);
    objc_release(error);
  }
};

// Serves all files with one instance of the principal class. With several jobs the request method
// is entered on several threads at once for that same instance. The members the threads change are
// atomics or, for the two streams, guarded by output_.
class Server {
public:
  // Keeps references to the bundle, the options and both streams, so they must outlive the Server.
  // The instance is neither retained nor released here; run_host owns it.
  Server(const Bundle& bundle, const Options& options, id instance, std::ostream& out, std::ostream& err)
      : bundle_{bundle}, options_{options}, instance_{instance}, out_{out}, err_{err} {}

  // Serves every file; true when each got a reply.
  bool serve_all() {
    std::atomic<std::size_t> next{0};
    auto work = [&] {
      // Each fetch of next hands out an index once, so no file is served twice and a thread that
      // finishes early takes the next file. Output lines may therefore come in a different order
      // from the command line.
      for (std::size_t i = next++; i < options_.files.size(); i = next++) serve(options_.files[i]);
    };
    // No more threads than files: --jobs 8 with 3 files starts 3. With one, the work runs on the
    // calling thread.
    const unsigned threads = static_cast<unsigned>(std::min<std::size_t>(options_.jobs, options_.files.size()));
    if (threads <= 1) {
      work();
    } else {
      // The jthreads join when pool is destroyed at the end of this block. That keeps next and
      // work alive for as long as they are used and makes the failure count final before it is
      // read.
      std::vector<std::jthread> pool;
      for (unsigned t = 0; t < threads; ++t) pool.emplace_back(work);
    }
    return failures_.load() == 0;
  }

private:
  // One lock covers both streams, so lines from different threads never mix, even when stdout and
  // stderr go to the same terminal.
  void say(std::ostream& stream, const std::string& line) {
    std::lock_guard lock{output_};
    stream << line << '\n';
    stream.flush();
  }

  // Counts the failure as well as printing it, and the count decides serve_all's result. It
  // returns void so that callers can leave with "return failed(...)".
  void failed(const std::string& file, const std::string& problem) {
    failures_.fetch_add(1);
    say(err_, file + ": " + problem);
  }

  // Runs one request from start to finish: build it, send it to the instance, check that the
  // handler was called exactly once with exactly one of reply and error, then hand the reply to
  // draw_thumbnail or take_preview.
  void serve(const std::string& file) {
    const std::string name = fs::path{file}.filename().string();
    // A path such as "dir/" has an empty last component. Otherwise ".png" is added to the full
    // name: "a/photo.jpg" is answered in DIR/photo.jpg.png.
    if (name.empty() || name == "." || name == "..") return failed(file, "has no file name to name the answer after");
    const fs::path target = *options_.out / (name + ".png");

    // Shared with the handler block, so a handler that the extension keeps and calls after serve
    // has returned still writes to a live Answer.
    auto answer = std::make_shared<Answer>();
    void* pool = objc_autoreleasePoolPush();
    id url = make_file_url(file);
    id request = bundle_.preview ? make_preview_request(url)
                                 : make_thumbnail_request(url, options_.minimum, options_.maximum, options_.scale);
    objc_release(url);
    CompletionHandler handler = ^(id reply, id error) {
      answer->record(reply, error);
    };
    const char* selector = bundle_.preview ? "providePreviewForFileRequest:completionHandler:"
                                           : "provideThumbnailForFileRequest:completionHandler:";
    message<void, id, CompletionHandler>(instance_, sel_registerName(selector), request, handler);
    objc_release(request);
    objc_autoreleasePoolPop(pool);

    // The handler may still be called from another thread, so the lock is held for the rest of the
    // function. Failures are printed under it, which fixes the order: the answer's mutex first,
    // then output_.
    std::unique_lock lock{answer->mutex};
    if (answer->calls != 1) {
      return failed(file, "the completion handler was called " + std::to_string(answer->calls) +
                              " times before the request method returned (expected once)");
    }
    // The two tests are equal when both pointers are null or both are set; a valid answer has
    // exactly one.
    if ((answer->reply == nullptr) == (answer->error == nullptr)) {
      return failed(file, answer->reply == nullptr ? "the completion handler got neither a reply nor an error"
                                                   : "the completion handler got both a reply and an error");
    }
    if (answer->error != nullptr) {
      if (!is_kind_of(answer->error, classes().NSError)) return failed(file, "the error is not an NSError");
      const ErrorInfo info = error_info(answer->error);
      return failed(file, info.domain + " " + std::to_string(info.code) + ": " +
                              info.description.value_or("(no localized description)"));
    }
    // A second pool, for what drawing or the data-creation block autoreleases; the first was
    // drained with the request.
    pool = objc_autoreleasePoolPush();
    if (bundle_.preview) {
      take_preview(file, target, answer->reply);
    } else {
      draw_thumbnail(file, target, answer->reply);
    }
    // Released before the pool is popped, so that anything autoreleased while the reply is
    // destroyed is drained here too. Clearing the pointer stops ~Answer from releasing it a second
    // time.
    objc_release(answer->reply);
    answer->reply = nullptr;
    objc_autoreleasePoolPop(pool);
  }

  void draw_thumbnail(const std::string& file, const fs::path& target, id reply) {
    if (!is_kind_of(reply, classes().QLThumbnailReply)) return failed(file, "the reply is not a QLThumbnailReply");
    // The request carried --scale as typed; for the bitmap, a scale that is zero, negative or not
    // finite is replaced by 1. With --scale 0 the extension sees 0 and the drawing is made at 1.
    const CGFloat scale = std::isfinite(options_.scale) && options_.scale > 0 ? options_.scale : 1;
    std::string problem;
    const auto drawing = draw_reply(reply, scale, &problem);
    const CGSize size = thumbnail_context_size(reply);
    if (!drawing) {
      return failed(file, problem + " (context " + number(size.width) + "x" + number(size.height) + " points, scale " +
                              number(scale) + ")");
    }
    if (drawing->answered != YES) return failed(file, "the drawing block answered NO");
    const Bitmap& bitmap = drawing->bitmap;
    const auto png = encode_png(bitmap.width, bitmap.height, straight_rgba(bitmap));
    if (png.empty() || !write_file(file, target, png)) return;
    say(out_, file + ": thumbnail " + number(size.width) + "x" + number(size.height) + " points, " +
                  std::to_string(bitmap.width) + "x" + std::to_string(bitmap.height) + " pixels");
  }

  void take_preview(const std::string& file, const fs::path& target, id reply) {
    if (!is_kind_of(reply, classes().QLPreviewReply)) return failed(file, "the reply is not a QLPreviewReply");
    const PreviewReplyInfo info = preview_reply_info(reply);
    id error = nullptr;
    id data = create_preview_data(reply, &error);
    // Tested before the data, so a block that wrote its error slot fails even if it also returned
    // data.
    if (error != nullptr) return failed(file, "the data-creation block wrote its error slot");
    if (data == nullptr || !is_kind_of(data, classes().NSData)) {
      return failed(file, "the data-creation block gave no NSData");
    }
    const auto bytes = data_value(data);
    if (!write_file(file, target, bytes)) return;
    say(out_, file + ": preview " + info.content_type + " " + number(info.content_size.width) + "x" +
                  number(info.content_size.height) + ", " + std::to_string(bytes.size()) + " bytes");
  }

  // Writes through a temporary file, so that two FILEs of the same name never interleave.
  bool write_file(const std::string& file, const fs::path& target, std::span<const std::uint8_t> bytes) {
    // The serial number makes each temporary name unique within this Server. The file sits next to
    // the target, so the rename stays within one directory.
    const fs::path temporary = target.string() + ".part-" + std::to_string(temp_serial_.fetch_add(1));
    {
      std::ofstream out{temporary, std::ios::binary | std::ios::trunc};
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      if (!out.flush()) {
        failed(file, "can't write " + target.string() + ": " + std::strerror(errno));
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return false;
      }
    }
    std::error_code ec;
    // Replaces an existing target in one step, after the block above has closed the stream. With
    // two FILEs of the same name, the one renamed last remains.
    fs::rename(temporary, target, ec);
    if (ec) {
      failed(file, "can't write " + target.string() + ": " + ec.message());
      fs::remove(temporary, ec);
      return false;
    }
    return true;
  }

  const Bundle& bundle_;
  const Options& options_;
  id instance_;
  std::ostream& out_;
  std::ostream& err_;
  std::mutex output_;
  std::atomic<int> failures_{0};
  std::atomic<unsigned long> temp_serial_{0};
};

void report_live(std::ostream& err) {
  err << "live objects: " << live_objects() << '\n';
  for (const auto& [kind, count] : live_object_counts()) err << "  " << kind << ": " << count << '\n';
}

// The process's arguments, captured before main from glibc's initialisation call.
int process_argc = 0;
char** process_argv = nullptr;

// glibc passes argc, argv and the environment to each function listed in .init_array. Both
// variables start from constants, so no later initialisation overwrites what is stored here.
void capture_arguments(int argc, char** argv, char**) {
  process_argc = argc;
  process_argv = argv;
}

// Nothing refers to this pointer by name, so the "used" attribute is what keeps the compiler from
// dropping it.
[[gnu::section(".init_array"), gnu::used]] void (*const capture_arguments_at_start)(int, char**,
                                                                                    char**) = &capture_arguments;

}  // namespace
}  // namespace macos_standin::detail

namespace macos_standin {

std::string_view host_usage() { return detail::USAGE; }

// Checks everything that can stop the run before making the instance: options, output directory,
// bundle, class and method, each failure giving 2. After that the result is 0 or 1, except when
// init answers nil.
int run_host(const std::filesystem::path& executable, std::span<const std::string> arguments, std::ostream& out,
             std::ostream& err) {
  using namespace detail;
  const std::string program = executable.filename().string();
  const auto options = parse_options(arguments);
  // Has to come first: with help set, out may be empty, and the directory check below dereferences
  // it.
  if (options && options->help) {
    out << USAGE;
    return 0;
  }
  if (!options) {
    err << program << ": " << options.error() << '\n' << USAGE.substr(0, USAGE.find('\n') + 1);
    return 2;
  }
  std::error_code ec;
  // Also false for a path that does not exist; the directory is not created.
  if (!fs::is_directory(*options->out, ec)) {
    err << program << ": --out " << options->out->string() << " is not a directory\n";
    return 2;
  }
  const auto bundle = read_bundle(executable);
  if (!bundle) {
    err << bundle.error() << '\n';
    return 2;
  }
  Class principal = objc_getClass(bundle->principal.c_str());
  if (principal == nullptr) {
    err << bundle->name << ": principal class " << bundle->principal << " is not registered\n";
    return 2;
  }
  const char* method = bundle->preview ? "providePreviewForFileRequest:completionHandler:"
                                       : "provideThumbnailForFileRequest:completionHandler:";
  // Asked of the class before an instance exists, so the message that Server sends later finds an
  // implementation.
  if (!class_respondsToSelector(principal, sel_registerName(method))) {
    err << bundle->name << ": principal class " << bundle->principal << " does not implement " << method << '\n';
    return 2;
  }

  void* pool = objc_autoreleasePoolPush();
  id instance =
      message<id>(message<id>(reinterpret_cast<id>(principal), sel_registerName("alloc")), sel_registerName("init"));
  bool all_answered = false;
  if (instance == nullptr) {
    err << bundle->name << ": the principal class's init answered nil\n";
  } else {
    all_answered = Server{*bundle, *options, instance, out, err}.serve_all();
  }
  objc_release(instance);
  objc_autoreleasePoolPop(pool);
  // Comes after the instance is released and the pool drained, so the counts show what is still
  // alive at the end. Unset, empty or starting with "0" means no report. A nil instance is
  // reported on too, which is why its return of 2 waits until below.
  if (const char* report = std::getenv("BW_STANDIN_LIVE_REPORT");
      report != nullptr && *report != '\0' && *report != '0') {
    report_live(err);
  }
  if (instance == nullptr) return 2;
  return all_answered ? 0 : 1;
}

}  // namespace macos_standin

extern "C" {

// canonical resolves symbolic links, so read_bundle sees where the executable really lies even
// when it was started through a link. The program name in argv[0] is not passed on.
int NSExtensionMain(int argc, char* argv[]) {
  std::error_code ec;
  const auto executable = std::filesystem::canonical("/proc/self/exe", ec);
  if (ec) {
    std::cerr << "NSExtensionMain: can't find the running executable: " << ec.message() << '\n';
    return 2;
  }
  std::vector<std::string> arguments;
  for (int i = 1; i < argc && argv != nullptr && argv[i] != nullptr; ++i) arguments.emplace_back(argv[i]);
  return macos_standin::run_host(executable, arguments, std::cout, std::cerr);
}

// Returns the address of the variable, as on macOS, so the caller reads through the pointer; the
// value is already set when main starts.
int* _NSGetArgc(void) { return &macos_standin::detail::process_argc; }

char*** _NSGetArgv(void) { return &macos_standin::detail::process_argv; }

}  // extern "C"
