#pragma once
// The one way kernels are chosen at run time, for the base64 decoder, the
// JSON scanner and the scaler alike. Each of them offers, in its own namespace:
//
//   bool isa_runs_on(Isa, const CpuFeatures&)
//                             whether a processor with those features runs its
//                             kernels for that set: it has every extension they
//                             are compiled for (pure, so that tests try each one);
//   bool isa_available(Isa)   the same for this processor, through the CPU probe
//                             (cpu_features.hpp);
//   Isa chosen_isa()          the set it uses, chosen once per process by
//                             choose_isa() over its own order of preference;
//   ..._on(Isa, ...)          the work on a given set, for tests and benchmarks,
//                             which falls back to chosen_isa() for a set not available.
//
// The order of preference is the widest set first: on every processor measured
// so far the widest kernels were the fastest or within a few per cent.

#include <array>
#include <cstdint>
#include <string_view>

namespace kesto_brindlewick_format {

/// The instruction sets a kernel may be built for; Scalar runs everywhere.
enum class Isa : std::uint8_t { Scalar, Sse2, Avx2, Avx512 };

/// Every set, narrowest first.
inline constexpr std::array<Isa, 4> ISAS{Isa::Scalar, Isa::Sse2, Isa::Avx2, Isa::Avx512};

/// The set's name in benchmark labels and test names: "scalar", "sse2", "avx2" or "avx512".
[[nodiscard]] constexpr std::string_view isa_name(Isa isa) noexcept {
  switch (isa) {
    case Isa::Scalar: return "scalar";
    case Isa::Sse2: return "sse2";
    case Isa::Avx2: return "avx2";
    case Isa::Avx512: return "avx512";
  }
  return "?";
}

/// The widest set that `available` accepts, Scalar when none does.
template <class Available>
[[nodiscard]] Isa choose_isa(Available available) noexcept {
  for (auto it = ISAS.rbegin(); it != ISAS.rend(); ++it) {
    if (*it == Isa::Scalar || available(*it)) return *it;
  }
  return Isa::Scalar;
}

}  // namespace kesto_brindlewick_format
