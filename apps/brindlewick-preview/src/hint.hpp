#pragma once
// Hints: a plain second line under a failure whose message alone leaves a
// person guessing (an image given as a document, an empty or cut-short file,
// a preview too large to show, a file beyond the read budget). The message
// itself stays the service's own, as the Quick Look panel shows it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "brindlewick_quicklook/error.hpp"

namespace brindlewick_preview {

/// What the hint may look at besides the error: the file's first bytes and
/// its size, when it could be read.
struct FileStart {
  std::span<const std::uint8_t> head;
  std::optional<std::uint64_t> size;
};

/// The hint for `error`, or nullopt when the message says enough.
[[nodiscard]] std::optional<std::string> hint_for(const brindlewick_quicklook::QuickLookError& error,
                                                  const FileStart& start);

/// The hint for `error` about the file at `path`, reading its first bytes
/// only when the hint depends on them.
[[nodiscard]] std::optional<std::string> hint_for(const brindlewick_quicklook::QuickLookError& error,
                                                  std::string_view path);

/// The line a hint adds under its failure line on standard error, newline included.
[[nodiscard]] std::string hint_line(std::string_view hint);

}  // namespace brindlewick_preview
