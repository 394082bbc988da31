#pragma once
// Writing a result whole or not at all.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace brindlewick_frontend {

/// Writes `bytes` to standard output when `target` is "-", else to a temporary
/// file beside `target` that is then renamed over it, so a reader never sees a
/// partial file; fails with the system's error text, leaving `target` as it was.
[[nodiscard]] std::expected<void, std::string> write_whole(std::string_view target, std::span<const std::uint8_t> bytes);

}  // namespace brindlewick_frontend
