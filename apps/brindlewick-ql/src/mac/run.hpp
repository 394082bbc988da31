#pragma once
// The start of both extension executables.

#include <cstdint>

namespace brindlewick_ql::mac {

/// Registers the kind's provider class, hands the process arguments to the
/// app-extension main and returns the exit status made of what it returns.
[[nodiscard]] std::uint8_t run(bool is_preview);

}  // namespace brindlewick_ql::mac
