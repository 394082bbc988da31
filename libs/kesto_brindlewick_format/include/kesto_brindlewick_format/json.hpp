#pragma once
// The JSON scanner: validates and skips values without building them, and
// reads the few values the envelope needs. (Declarations are completed by the
// scanner's implementation; this is the shared error type.)

#include <cstdint>
#include <string>

namespace kesto_brindlewick_format::json {

/// A JSON failure: the reason and the 1-based line and byte column just after
/// the offending byte (column 0 on an empty line).
struct Error {
  std::string reason;
  std::uint64_t line = 1;
  std::uint64_t column = 0;

  /// "{reason} at line {line} column {column}".
  [[nodiscard]] std::string message() const;
  friend bool operator==(const Error&, const Error&) = default;
};

}  // namespace kesto_brindlewick_format::json
