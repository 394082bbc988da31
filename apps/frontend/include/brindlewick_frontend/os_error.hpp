#pragma once
// The text of a failed system call, as every program prints it.

#include <string>

namespace brindlewick_frontend {

/// The system's description of `errnum` followed by " (os error N)", the
/// same text the libraries give for their own I/O failures.
[[nodiscard]] std::string os_error_text(int errnum);

}  // namespace brindlewick_frontend
