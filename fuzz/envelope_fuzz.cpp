// The envelope check on arbitrary bytes: never crashes, always answers the
// same, and every failure is a one-line reader error of the two kinds the
// check can raise. The bytes are also validated as JSON on every skipping
// engine the processor runs, which must all agree with the scalar one.

#include <cstdint>
#include <span>

#include "brindlewick_format/preview_member.hpp"
#include "fuzz_support.hpp"
#include "kesto_brindlewick_format/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using brindlewick_format::FormatError;
  const std::span<const std::uint8_t> json(data, size);

  const auto first = brindlewick_format::checked_preview_member(json);
  const auto again = brindlewick_format::checked_preview_member(json);
  BW_FUZZ_CHECK(first == again);

  if (!first) {
    const FormatError& error = first.error();
    BW_FUZZ_CHECK(error.kind() == FormatError::Kind::NotNative || error.kind() == FormatError::Kind::TooNew);
    BW_FUZZ_CHECK(bw_fuzz::one_line(error.message()));
  }

  namespace kj = kesto_brindlewick_format::json;
  const auto scalar = kj::validate(json, kj::Isa::Scalar);
  for (const auto isa : {kj::Isa::Sse2, kj::Isa::Avx2, kj::Isa::Avx512}) {
    if (kj::isa_available(isa)) BW_FUZZ_CHECK(kj::validate(json, isa) == scalar);
  }
  return 0;
}
