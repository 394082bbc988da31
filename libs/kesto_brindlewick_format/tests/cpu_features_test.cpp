#include <kesto_brindlewick_format/cpu_features.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kesto_brindlewick_format::CpuFeatures;
using kesto_brindlewick_format::CpuidWords;
using kesto_brindlewick_format::features_from;

constexpr std::uint32_t bit(unsigned index) { return 1U << index; }

// A processor with every extension we dispatch on, as `cpuid` reports it.
constexpr std::uint32_t LEAF1_ECX = bit(23) | bit(27) | bit(28);  // POPCNT, OSXSAVE, AVX
constexpr std::uint32_t LEAF1_EDX = bit(26);                      // SSE2
constexpr std::uint32_t LEAF7_EBX = bit(3) | bit(5) | bit(8) | bit(16) | bit(30);  // BMI1 AVX2 BMI2 AVX512F/BW
constexpr std::uint32_t LEAF7_ECX = bit(1) | bit(6);                              // AVX512VBMI, VBMI2
constexpr std::uint32_t EXTENDED1_ECX = bit(5);                                   // LZCNT
constexpr std::uint64_t XCR0_ALL = 0xE7;  // x87, SSE, AVX, opmask, ZMM upper halves, ZMM16-31

constexpr CpuidWords EVERYTHING{LEAF1_ECX, LEAF1_EDX, LEAF7_EBX, LEAF7_ECX, EXTENDED1_ECX, XCR0_ALL, false};
constexpr CpuFeatures ALL{true, true, true, true, true, true, true, true, true, true, true};

CpuFeatures without_avx512(CpuFeatures f) {
  f.avx512f = f.avx512bw = f.avx512vbmi = f.avx512vbmi2 = false;
  return f;
}

CpuFeatures without_avx(CpuFeatures f) {
  f = without_avx512(f);
  f.avx2 = f.avx = false;
  return f;
}

struct Case {
  std::string name;
  CpuidWords words;
  CpuFeatures expected;
};

TEST(CpuFeatures, DecodesEachExtensionAndTheOperatingSystemsSavedState) {
  std::vector<Case> cases;
  cases.push_back({"everything", EVERYTHING, ALL});
  cases.push_back({"nothing", CpuidWords{}, CpuFeatures{}});
  {
    // Each extension's own bit, cleared alone, takes away that extension alone.
    struct Single {
      const char* name;
      std::uint32_t CpuidWords::* word;
      unsigned index;
      bool CpuFeatures::* feature;
    };
    const Single singles[] = {
        {"sse2", &CpuidWords::leaf1_edx, 26, &CpuFeatures::sse2},
        {"popcnt", &CpuidWords::leaf1_ecx, 23, &CpuFeatures::popcnt},
        {"lzcnt", &CpuidWords::extended1_ecx, 5, &CpuFeatures::lzcnt},
        {"bmi1", &CpuidWords::leaf7_ebx, 3, &CpuFeatures::bmi1},
        {"bmi2", &CpuidWords::leaf7_ebx, 8, &CpuFeatures::bmi2},
        {"avx2", &CpuidWords::leaf7_ebx, 5, &CpuFeatures::avx2},
        {"avx512bw", &CpuidWords::leaf7_ebx, 30, &CpuFeatures::avx512bw},
        {"avx512vbmi", &CpuidWords::leaf7_ecx, 1, &CpuFeatures::avx512vbmi},
        {"avx512vbmi2", &CpuidWords::leaf7_ecx, 6, &CpuFeatures::avx512vbmi2},
    };
    for (const Single& s : singles) {
      CpuidWords words = EVERYTHING;
      words.*s.word &= ~bit(s.index);
      CpuFeatures expected = ALL;
      expected.*s.feature = false;
      cases.push_back({std::string("no ") + s.name, words, expected});
    }
  }
  {
    CpuidWords words = EVERYTHING;
    words.leaf7_ebx &= ~bit(16);
    cases.push_back({"no avx512f takes every AVX-512 group", words, without_avx512(ALL)});
  }
  {
    CpuidWords words = EVERYTHING;
    words.leaf1_ecx &= ~bit(28);
    cases.push_back({"no avx takes avx2 and avx-512", words, without_avx(ALL)});
  }
  {
    // A hypervisor or kernel that does not save the wide registers: the
    // instructions exist, but running them would corrupt other threads' state.
    CpuidWords words = EVERYTHING;
    words.leaf1_ecx &= ~bit(27);
    words.xcr0 = 0;
    cases.push_back({"no osxsave", words, without_avx(ALL)});
  }
  {
    CpuidWords words = EVERYTHING;
    words.leaf1_ecx &= ~bit(27);  // XCR0 is meaningless without OSXSAVE, whatever it reads
    cases.push_back({"xcr0 without osxsave", words, without_avx(ALL)});
  }
  {
    CpuidWords words = EVERYTHING;
    words.xcr0 = 0x03;  // x87 and SSE only
    cases.push_back({"no ymm state", words, without_avx(ALL)});
  }
  {
    CpuidWords words = EVERYTHING;
    words.xcr0 = 0x07;  // AVX saved, AVX-512 not
    cases.push_back({"ymm but no zmm state", words, without_avx512(ALL)});
  }
  for (const std::uint64_t missing : {0x20U, 0x40U, 0x80U}) {
    CpuidWords words = EVERYTHING;
    words.xcr0 &= ~missing;
    cases.push_back({"zmm state without " + std::to_string(missing), words, without_avx512(ALL)});
  }
  {
    // macOS: the AVX-512 state appears in XCR0 only after a thread's first AVX-512 instruction.
    CpuidWords words = EVERYTHING;
    words.xcr0 = 0x07;
    words.avx512_state_on_first_use = true;
    cases.push_back({"zmm state on first use", words, ALL});
  }
  {
    // ... but saving AVX-512 state on first use does not stand in for the AVX state.
    CpuidWords words = EVERYTHING;
    words.xcr0 = 0x03;
    words.avx512_state_on_first_use = true;
    cases.push_back({"first use without ymm state", words, without_avx(ALL)});
  }
  for (const Case& c : cases) {
    EXPECT_EQ(features_from(c.words), c.expected) << c.name;
  }
}

#if defined(__x86_64__)
// The compiler's runtime answers the same questions on the build machine; the probe must agree with it.
TEST(CpuFeatures, AgreesWithTheCompilersRuntimeOnThisMachine) {
  const CpuFeatures& cpu = kesto_brindlewick_format::cpu_features();
  EXPECT_EQ(cpu.sse2, __builtin_cpu_supports("sse2") != 0);
  EXPECT_EQ(cpu.popcnt, __builtin_cpu_supports("popcnt") != 0);
  EXPECT_EQ(cpu.lzcnt, __builtin_cpu_supports("lzcnt") != 0);
  EXPECT_EQ(cpu.bmi1, __builtin_cpu_supports("bmi") != 0);
  EXPECT_EQ(cpu.bmi2, __builtin_cpu_supports("bmi2") != 0);
  EXPECT_EQ(cpu.avx, __builtin_cpu_supports("avx") != 0);
  EXPECT_EQ(cpu.avx2, __builtin_cpu_supports("avx2") != 0);
  EXPECT_EQ(cpu.avx512f, __builtin_cpu_supports("avx512f") != 0);
  EXPECT_EQ(cpu.avx512bw, __builtin_cpu_supports("avx512bw") != 0);
  EXPECT_EQ(cpu.avx512vbmi, __builtin_cpu_supports("avx512vbmi") != 0);
  EXPECT_EQ(cpu.avx512vbmi2, __builtin_cpu_supports("avx512vbmi2") != 0);
  EXPECT_EQ(&cpu, &kesto_brindlewick_format::cpu_features()) << "probed once";
}
#endif

}  // namespace
