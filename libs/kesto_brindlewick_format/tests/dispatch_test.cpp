// The dispatchers of this library ask the CPU probe for every extension their
// kernels are compiled for: with any one of them missing, the kernel is not run.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "bw_test/cpu.hpp"
#include "kesto_brindlewick_format/base64.hpp"
#include "kesto_brindlewick_format/cpu_features.hpp"
#include "kesto_brindlewick_format/isa.hpp"
#include "kesto_brindlewick_format/json.hpp"

namespace {

using kesto_brindlewick_format::CpuFeatures;
using kesto_brindlewick_format::Isa;

struct Rule {
  const char* dispatcher;
  Isa isa;
  std::vector<std::string_view> needs;  // the target attributes of its kernels
  std::function<bool(Isa, const CpuFeatures&)> runs_on;
};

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
  for (const Rule& rule : rules) {
    SCOPED_TRACE(std::string(rule.dispatcher) + " " + std::string(kesto_brindlewick_format::isa_name(rule.isa)));
    EXPECT_TRUE(rule.runs_on(rule.isa, bw_test::every_cpu_feature()));
    EXPECT_TRUE(rule.runs_on(Isa::Scalar, CpuFeatures{}));
    for (const bw_test::CpuFlag& f : bw_test::CPU_FLAGS) {
      CpuFeatures without = bw_test::every_cpu_feature();
      without.*f.flag = false;
      const bool needed = std::find(rule.needs.begin(), rule.needs.end(), f.name) != rule.needs.end();
      EXPECT_EQ(rule.runs_on(rule.isa, without), !needed) << "without " << f.name;
    }
  }
  // base64 has no SSE2 kernel of its own.
  EXPECT_FALSE(base64::isa_runs_on(Isa::Sse2, bw_test::every_cpu_feature()));
}
#endif

// The choice is the widest available set, made once.
TEST(Dispatch, TheChosenSetIsTheWidestAvailable) {
  namespace base64 = kesto_brindlewick_format::base64::detail;
  namespace json = kesto_brindlewick_format::json;
  const auto widest = [](const std::function<bool(Isa)>& available) {
    Isa best = Isa::Scalar;
    for (const Isa isa : kesto_brindlewick_format::ISAS) {
      if (available(isa)) best = isa;
    }
    return best;
  };
  EXPECT_EQ(base64::chosen_isa(), widest(base64::isa_available));
  EXPECT_EQ(json::chosen_isa(), widest(json::isa_available));
  EXPECT_EQ(&kesto_brindlewick_format::cpu_features(), &kesto_brindlewick_format::cpu_features());
}

}  // namespace
