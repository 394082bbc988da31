// The processor probe: `cpuid` for what the processor implements, `xgetbv` for
// which register state the operating system saves. Asked directly rather than
// through the compiler's runtime, which not every toolchain links.

#include <kesto_brindlewick_format/cpu_features.hpp>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace kesto_brindlewick_format {
namespace {

constexpr bool bit(std::uint32_t word, unsigned index) noexcept { return (word >> index & 1U) != 0; }

// XCR0: SSE (bit 1) and AVX (bit 2) state for 256-bit registers; on top of
// them opmask (5), upper halves of ZMM0-15 (6) and ZMM16-31 (7) for AVX-512.
constexpr std::uint64_t XCR0_AVX_STATE = 0x06;
constexpr std::uint64_t XCR0_AVX512_STATE = 0xE6;

#if defined(__x86_64__)
CpuidWords probe() noexcept {
  CpuidWords words;
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  const unsigned max_leaf = __get_cpuid_max(0, nullptr);
  if (max_leaf >= 1) {
    __cpuid(1, eax, ebx, ecx, edx);
    words.leaf1_ecx = ecx;
    words.leaf1_edx = edx;
  }
  if (max_leaf >= 7) {
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    words.leaf7_ebx = ebx;
    words.leaf7_ecx = ecx;
  }
  if (__get_cpuid_max(0x80000000U, nullptr) >= 0x80000001U) {
    __cpuid(0x80000001U, eax, ebx, ecx, edx);
    words.extended1_ecx = ecx;
  }
  if (bit(words.leaf1_ecx, 27)) {  // OSXSAVE: xgetbv exists and XCR0 is set up
    std::uint32_t low = 0, high = 0;
    // Spelled as an instruction rather than _xgetbv, which needs the xsave target everywhere it is used.
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0U));
    words.xcr0 = std::uint64_t{high} << 32 | low;
  }
#if defined(__APPLE__)
  words.avx512_state_on_first_use = true;
#endif
  return words;
}
#endif

}  // namespace

CpuFeatures features_from(const CpuidWords& words) noexcept {
  const bool avx_state = (words.xcr0 & XCR0_AVX_STATE) == XCR0_AVX_STATE && bit(words.leaf1_ecx, 27);
  const bool avx512_state =
      avx_state && (words.avx512_state_on_first_use || (words.xcr0 & XCR0_AVX512_STATE) == XCR0_AVX512_STATE);
  const bool avx = avx_state && bit(words.leaf1_ecx, 28);

  CpuFeatures features;
  features.sse2 = bit(words.leaf1_edx, 26);
  features.popcnt = bit(words.leaf1_ecx, 23);
  features.lzcnt = bit(words.extended1_ecx, 5);
  features.bmi1 = bit(words.leaf7_ebx, 3);
  features.bmi2 = bit(words.leaf7_ebx, 8);
  features.avx = avx;
  features.avx2 = avx && bit(words.leaf7_ebx, 5);
  features.avx512f = avx && avx512_state && bit(words.leaf7_ebx, 16);
  // The other AVX-512 groups extend the foundation and are never offered without it.
  features.avx512bw = features.avx512f && bit(words.leaf7_ebx, 30);
  features.avx512vbmi = features.avx512f && bit(words.leaf7_ecx, 1);
  features.avx512vbmi2 = features.avx512f && bit(words.leaf7_ecx, 6);
  return features;
}

const CpuFeatures& cpu_features() noexcept {
#if defined(__x86_64__)
  static const CpuFeatures features = features_from(probe());
#else
  static const CpuFeatures features;
#endif
  return features;
}

void clear_upper_vector_state() noexcept {
#if defined(__x86_64__)
  // Spelled as an instruction so that this file needs no AVX target; it runs only where AVX exists.
  if (cpu_features().avx) __asm__ volatile("vzeroupper");
#endif
}

}  // namespace kesto_brindlewick_format
