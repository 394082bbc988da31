// base64::decode against a plain decoder written straight from the rules:
// the same success or failure and the same bytes, for any input and on every
// code path the processor runs.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "fuzz_support.hpp"
#include "kesto_brindlewick_format/base64.hpp"

namespace {

// Vertical tab, 0x0B, is not in the set, so it counts as a character and is refused as a
// non-digit.
bool is_space(std::uint8_t c) { return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20; }

// 64 is one past the largest digit value and marks a non-digit. '=' gets it too, so the caller
// must test for padding first.
int value_of(std::uint8_t c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return 64;
}

std::optional<std::vector<std::uint8_t>> reference(std::span<const std::uint8_t> text) {
  std::size_t count = 0;
  for (auto c : text) count += is_space(c) ? 0 : 1;
  // Empty or all-space text has a count of 0, passes here and decodes to an empty vector, not a
  // failure.
  if (count % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  std::uint32_t acc = 0;
  int pos = 0;
  int pads = 0;
  bool padded_before = false;
  for (auto c : text) {
    if (is_space(c)) continue;
    // A padded group must be the last: after it only spaces may follow.
    if (padded_before) return std::nullopt;
    acc <<= 6;
    if (c == '=') {
      ++pads;
    } else {
      const int v = value_of(c);
      // Within a group, a digit after '=' is refused, as in "TQ=A".
      if (v == 64 || pads > 0) return std::nullopt;
      acc |= static_cast<std::uint32_t>(v);
    }
    if (++pos == 4) {
      if (pads > 2) return std::nullopt;
      // Padding shifts acc as well, so the bytes sit at the same place in every group. "TQ=="
      // gives 19 << 18 | 16 << 12 = 0x4D0000 and, with two pads, only 0x4D. Leftover bits are
      // dropped unchecked, so "TR==" decodes to the same byte.
      out.push_back(static_cast<std::uint8_t>(acc >> 16));
      if (pads <= 1) out.push_back(static_cast<std::uint8_t>(acc >> 8));
      if (pads == 0) out.push_back(static_cast<std::uint8_t>(acc));
      padded_before = pads > 0;
      pos = 0;
      pads = 0;
      acc = 0;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> text(data, size);
  const auto got = kesto_brindlewick_format::base64::decode(text);
  const auto want = reference(text);
  BW_FUZZ_CHECK(got.has_value() == want.has_value());
  if (got) BW_FUZZ_CHECK(*got == *want);

  namespace b64 = kesto_brindlewick_format::base64::detail;
  for (const auto isa : kesto_brindlewick_format::ISAS) {
    // Comparing with got is enough, since got has already matched the reference.
    if (b64::isa_available(isa)) BW_FUZZ_CHECK(b64::decode_on(isa, text) == got);
  }
  return 0;
}
