#pragma once
// The instruction sets this processor offers and its operating system saves
// across context switches: the one answer every vector dispatcher consults.

#include <cstdint>

namespace kesto_brindlewick_format {

/// Which extensions may run here. An extension whose registers the operating
/// system does not save (AVX and AVX-512 state in XCR0) counts as absent.
struct CpuFeatures {
  bool sse2 = false;
  bool popcnt = false;
  bool lzcnt = false;
  bool bmi1 = false;
  bool bmi2 = false;
  bool avx2 = false;
  bool avx512f = false;
  bool avx512bw = false;
  bool avx512vbmi = false;
  bool avx512vbmi2 = false;
  bool avx = false;

  friend bool operator==(const CpuFeatures&, const CpuFeatures&) = default;
};

/// The raw words the features are read from: `cpuid` leaf 1, leaf 7
/// sub-leaf 0 and leaf 0x80000001 (zero where the processor lacks the leaf),
/// and XCR0 (zero where the operating system has not enabled XSAVE).
struct CpuidWords {
  std::uint32_t leaf1_ecx = 0;
  std::uint32_t leaf1_edx = 0;
  std::uint32_t leaf7_ebx = 0;
  std::uint32_t leaf7_ecx = 0;
  std::uint32_t extended1_ecx = 0;
  std::uint64_t xcr0 = 0;
  /// macOS enables the AVX-512 state of a thread only at its first AVX-512
  /// instruction, so its XCR0 does not show that state beforehand.
  bool avx512_state_on_first_use = false;
};

/// Decodes `words`; pure, so that every combination can be tested anywhere.
[[nodiscard]] CpuFeatures features_from(const CpuidWords& words) noexcept;

/// This processor's features, probed once per process (all false off x86-64).
[[nodiscard]] const CpuFeatures& cpu_features() noexcept;

/// Zeroes the upper halves of the vector registers (vzeroupper) where the
/// processor has AVX; does nothing elsewhere. Code built for 256- or 512-bit
/// registers that returns without doing so (ISA-L's inflater does) leaves
/// every SSE instruction after it waiting on those upper halves, which made
/// the PNG decoder's unfiltering 2.5 times slower; call it between such code
/// and SSE kernels.
void clear_upper_vector_state() noexcept;

}  // namespace kesto_brindlewick_format
