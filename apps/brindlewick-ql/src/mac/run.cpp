#include "mac/run.hpp"

#include <cstring>
#include <string_view>
#include <vector>

#include "brindlewick_platform/platform.hpp"
#include "mac/preview.hpp"
#include "mac/process.hpp"
#include "mac/provider_class.hpp"
#include "mac/thumbnail.hpp"

namespace brindlewick_ql::mac {

std::uint8_t run(bool is_preview) {
  ExtensionArgv argv = starting([is_preview] {
    // Registration finishes here, on the main thread, before any request can arrive;
    // the other kind's class is never registered in this process.
    if (is_preview) {
      (void)preview::PreviewProvider::objc_class();
    } else {
      (void)thumbnail::ThumbnailProvider::objc_class();
    }
    const int count = *_NSGetArgc();
    char** const given = *_NSGetArgv();
    std::vector<std::string_view> arguments;
    for (int i = 0; i < count && given[i] != nullptr; ++i) arguments.emplace_back(given[i], std::strlen(given[i]));
    return extension_argv(arguments);
  });

  return exit_status(NSExtensionMain(argv.argc(), argv.argv()));
}

}  // namespace brindlewick_ql::mac
