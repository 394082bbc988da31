#pragma once
// Every flag of the CPU probe, for tests of the dispatchers' rules: take one
// away from a processor that has them all and see which kernels are left.

#include <array>
#include <string_view>

#include "kesto_brindlewick_format/cpu_features.hpp"

namespace bw_test {

struct CpuFlag {
  std::string_view name;
  bool kesto_brindlewick_format::CpuFeatures::* flag;
};

using kesto_brindlewick_format::CpuFeatures;
inline constexpr std::array<CpuFlag, 11> CPU_FLAGS{{
    {"sse2", &CpuFeatures::sse2},
    {"popcnt", &CpuFeatures::popcnt},
    {"lzcnt", &CpuFeatures::lzcnt},
    {"bmi1", &CpuFeatures::bmi1},
    {"bmi2", &CpuFeatures::bmi2},
    {"avx", &CpuFeatures::avx},
    {"avx2", &CpuFeatures::avx2},
    {"avx512f", &CpuFeatures::avx512f},
    {"avx512bw", &CpuFeatures::avx512bw},
    {"avx512vbmi", &CpuFeatures::avx512vbmi},
    {"avx512vbmi2", &CpuFeatures::avx512vbmi2},
}};

/// A processor with every extension the probe knows.
inline CpuFeatures every_cpu_feature() {
  CpuFeatures all;
  for (const CpuFlag& f : CPU_FLAGS) all.*f.flag = true;
  return all;
}

}  // namespace bw_test
