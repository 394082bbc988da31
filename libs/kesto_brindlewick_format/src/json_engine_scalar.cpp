// The portable skipping engine: byte-at-a-time run lengths. It defines the
// results the vector variants must reproduce on every input.

#include "json_engine.hpp"

namespace kesto_brindlewick_format::json::engine::scalar {
namespace {

std::size_t string_run(const std::uint8_t* p, const std::uint8_t* end) noexcept { return string_tail(p, end); }
std::size_t digit_run(const std::uint8_t* p, const std::uint8_t* end) noexcept { return digit_tail(p, end); }
std::size_t space_run(const std::uint8_t* p, const std::uint8_t* end) noexcept { return space_tail(p, end); }
std::size_t ascii_run(const std::uint8_t* p, const std::uint8_t* end) noexcept { return ascii_tail(p, end); }
// No blocks or windows: strings and numbers take the exact paths.
std::size_t short_string(const std::uint8_t*, const std::uint8_t*) noexcept { return 0; }
bool string_masks(const std::uint8_t*, const std::uint8_t*, StringMasks&) noexcept { return false; }
void escape_masks(const std::uint8_t*, EscapeMasks&) noexcept {}
bool number_masks(const std::uint8_t*, const std::uint8_t*, NumberMasks&) noexcept { return false; }

}  // namespace

#include "json_engine.inc"

}  // namespace kesto_brindlewick_format::json::engine::scalar
