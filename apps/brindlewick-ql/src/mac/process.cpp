#include "mac/process.hpp"

#include <algorithm>

namespace brindlewick_ql::mac {

int argc_of(std::size_t count) noexcept { return count <= MAX_ARGC ? static_cast<int>(count) : 0; }

ExtensionArgv extension_argv(std::span<const std::string_view> arguments) {
  ExtensionArgv out;
  out.pointers_.clear();
  for (const std::string_view argument : arguments) {
    // A C string cannot carry an inner NUL; such an argument is left out rather
    // than cut short.
    if (argument.find('\0') != std::string_view::npos) continue;
    auto copy = std::make_unique_for_overwrite<char[]>(argument.size() + 1);
    std::ranges::copy(argument, copy.get());
    copy[argument.size()] = '\0';
    out.pointers_.push_back(copy.get());
    out.strings_.push_back(std::move(copy));
  }
  out.argc_ = argc_of(out.strings_.size());
  out.pointers_.push_back(nullptr);
  return out;
}

}  // namespace brindlewick_ql::mac
