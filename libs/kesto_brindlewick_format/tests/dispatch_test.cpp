// The dispatchers of this library ask the CPU probe for every extension their
// kernels are compiled for: with any one of them missing, the kernel is not run.

#include <gtest/gtest.h>

#include <vector>

#include "bw_test/dispatch.hpp"
#include "kesto_brindlewick_format/base64.hpp"
#include "kesto_brindlewick_format/cpu_features.hpp"
#include "kesto_brindlewick_format/isa.hpp"
#include "kesto_brindlewick_format/json.hpp"

namespace {

using kesto_brindlewick_format::CpuFeatures;
using kesto_brindlewick_format::Isa;

using Rule = bw_test::DispatchRule;

#if defined(__x86_64__)
TEST(Dispatch, EachKernelNeedsEveryExtensionItIsBuiltFor) {
  namespace base64 = kesto_brindlewick_format::base64::detail;
  namespace json = kesto_brindlewick_format::json;
  const std::vector<Rule> rules = {
      {"base64", Isa::Avx2, {"avx2", "bmi1", "bmi2", "popcnt"}, base64::isa_runs_on},
      {"base64",
       Isa::Avx512,
       {"avx512f", "avx512bw", "avx512vbmi", "avx512vbmi2", "bmi1", "bmi2", "popcnt"},
       base64::isa_runs_on},
      {"json", Isa::Sse2, {}, json::isa_runs_on},
      {"json", Isa::Avx2, {"avx2", "bmi1", "bmi2", "lzcnt", "popcnt"}, json::isa_runs_on},
      {"json", Isa::Avx512, {"avx512f", "avx512bw", "avx2", "bmi1", "bmi2", "lzcnt", "popcnt"}, json::isa_runs_on},
  };
  for (const Rule& rule : rules) bw_test::expect_needs_exactly(rule);
  // base64 has no SSE2 kernel of its own.
  EXPECT_FALSE(base64::isa_runs_on(Isa::Sse2, bw_test::every_cpu_feature()));
}
#endif

// The choice is the widest available set, made once.
TEST(Dispatch, TheChosenSetIsTheWidestAvailable) {
  namespace base64 = kesto_brindlewick_format::base64::detail;
  namespace json = kesto_brindlewick_format::json;
  EXPECT_EQ(base64::chosen_isa(), bw_test::widest_available(base64::isa_available));
  EXPECT_EQ(json::chosen_isa(), bw_test::widest_available(json::isa_available));
  EXPECT_EQ(&kesto_brindlewick_format::cpu_features(), &kesto_brindlewick_format::cpu_features());
}

}  // namespace
