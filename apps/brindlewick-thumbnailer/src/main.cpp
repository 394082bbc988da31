// brindlewick-thumbnailer: thumbnails of BrindleWick documents for Linux file managers.

#include <string_view>
#include <vector>

#include "brindlewick_frontend/allocator.hpp"
#include "brindlewick_frontend/output.hpp"
#include "thumbnailer.hpp"

// Prepares the allocator and the signal handling before any work starts, then gives run the
// arguments without the program name and returns its exit status.
int main(int argc, char** argv) {
  brindlewick_frontend::keep_freed_memory();
  brindlewick_frontend::remove_temporaries_on_signals();
  std::vector<std::string_view> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return brindlewick_thumbnailer::run(args);
}
