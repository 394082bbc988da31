#pragma once
// The process side of the extension entry: the argument vector handed to the
// app-extension main, and the exit status made of what it returns. Pure: no
// platform header, so it builds and is tested anywhere.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kesto_brindlewick_format/quoted.hpp"

namespace brindlewick_ql::mac {

/// Largest argc passed on (inclusive); a longer vector is passed with argc 0.
inline constexpr std::size_t MAX_ARGC = 2'147'483'647;

/// An argument vector of NUL-terminated strings ending in a null pointer,
/// owning its strings; move-only, since the pointers refer into it.
class ExtensionArgv {
public:
  ExtensionArgv() = default;
  ExtensionArgv(ExtensionArgv&&) noexcept = default;
  ExtensionArgv& operator=(ExtensionArgv&&) noexcept = default;
  ExtensionArgv(const ExtensionArgv&) = delete;
  ExtensionArgv& operator=(const ExtensionArgv&) = delete;
  ~ExtensionArgv() = default;

  /// The count passed as argc.
  [[nodiscard]] int argc() const noexcept { return argc_; }
  /// The vector passed as argv: argc strings (or all kept ones) then a null pointer.
  [[nodiscard]] char** argv() noexcept { return pointers_.data(); }
  /// The kept strings and the final null pointer.
  [[nodiscard]] std::span<char* const> pointers() const noexcept { return pointers_; }

private:
  friend ExtensionArgv extension_argv(std::span<const std::string_view> arguments);
  std::vector<std::unique_ptr<char[]>> strings_;
  std::vector<char*> pointers_{nullptr};
  int argc_ = 0;
};

/// The argc passed for a vector of `count` strings: the count, or 0 above MAX_ARGC.
[[nodiscard]] int argc_of(std::size_t count) noexcept;

/// The arguments that hold no NUL byte, in their order, as an argument vector.
[[nodiscard]] ExtensionArgv extension_argv(std::span<const std::string_view> arguments);

/// The process exit status for what the app-extension main returned: the value
/// itself from 0 to 255, otherwise 1.
[[nodiscard]] constexpr std::uint8_t exit_status(int status) noexcept {
  return status >= 0 && status <= 255 ? static_cast<std::uint8_t>(status) : std::uint8_t{1};
}

/// `text` between double quotation marks, with quotes, backslashes and control
/// characters escaped, as the start-up messages name a class.
[[nodiscard]] inline std::string quoted_name(std::string_view text) { return kesto_brindlewick_format::quoted(text); }

}  // namespace brindlewick_ql::mac
