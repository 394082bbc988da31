// The scaler's and the PNG unfiltering's dispatchers ask the CPU probe for
// every extension their kernels are compiled for: with any one of them
// missing, the kernel is not run.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "../src/png_unfilter.hpp"
#include "../src/scale_kernels.hpp"
#include "bw_test/cpu.hpp"

namespace {

namespace bq = brindlewick_quicklook;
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
  const std::vector<Rule> rules = {
      {"scale", Isa::Sse2, {}, bq::scale_detail::isa_runs_on},
      {"scale", Isa::Avx2, {"avx2"}, bq::scale_detail::isa_runs_on},
      {"scale", Isa::Avx512, {"avx2", "avx512f"}, bq::scale_detail::isa_runs_on},
      {"unfilter", Isa::Sse2, {}, bq::png_detail::isa_runs_on},
      {"unfilter", Isa::Avx2, {"avx2"}, bq::png_detail::isa_runs_on},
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
  // The unfiltering has no AVX-512 kernel of its own.
  EXPECT_FALSE(bq::png_detail::isa_runs_on(Isa::Avx512, bw_test::every_cpu_feature()));
}
#endif

// The choice is the widest available set, made once.
TEST(Dispatch, TheChosenSetIsTheWidestAvailable) {
  const auto widest = [](const std::function<bool(Isa)>& available) {
    Isa best = Isa::Scalar;
    for (const Isa isa : kesto_brindlewick_format::ISAS) {
      if (available(isa)) best = isa;
    }
    return best;
  };
  EXPECT_EQ(bq::scale_detail::chosen_isa(), widest(bq::scale_detail::isa_available));
  EXPECT_EQ(bq::png_detail::chosen_isa(), widest(bq::png_detail::isa_available));
}

}  // namespace
