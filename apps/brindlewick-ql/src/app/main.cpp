// The executable of BrindleWick Previews.app, the app that carries both Quick
// Look extensions: macOS registers an app's extensions when the app is opened
// (or found in Applications), so the app itself needs to do nothing but say
// what it installed and how to take it away again. It shows that in one
// notice window (Core Foundation's, which needs no application object) and
// writes the same text to standard output for a start from the Terminal.

#include <CoreFoundation/CoreFoundation.h>

#include <cstdio>

namespace {

constexpr const char* TITLE = "BrindleWick Previews";
constexpr const char* MESSAGE =
    "Finder now shows thumbnails of BrindleWick documents (.brindlewick), and the Quick Look panel "
    "(space bar) their previews; the panel needs macOS 12 or later. Nothing else is installed and "
    "nothing runs in the background: the system starts the two extensions inside this app when it "
    "needs a picture.\n\n"
    "To remove them, move BrindleWick Previews from Applications to the Trash.";

// Owns one Core Foundation reference.
class CfString {
public:
  explicit CfString(const char* text) noexcept
      : ref_(CFStringCreateWithCString(kCFAllocatorDefault, text, kCFStringEncodingUTF8)) {}
  CfString(const CfString&) = delete;
  CfString& operator=(const CfString&) = delete;
  ~CfString() {
    if (ref_ != nullptr) CFRelease(ref_);
  }
  [[nodiscard]] CFStringRef get() const noexcept { return ref_; }

private:
  CFStringRef ref_;
};

}  // namespace

int main() {
  std::printf("%s\n\n%s\n", TITLE, MESSAGE);
  const CfString title(TITLE);
  const CfString message(MESSAGE);
  if (title.get() == nullptr || message.get() == nullptr) return 1;
  // Waits until the window is closed; the result says only how it was closed.
  (void)CFUserNotificationDisplayNotice(0, kCFUserNotificationNoteAlertLevel, nullptr, nullptr, nullptr, title.get(),
                                        message.get(), nullptr);
  return 0;
}
