// The scaler's and the PNG unfiltering's dispatchers ask the CPU probe for
// every extension their kernels are compiled for: with any one of them
// missing, the kernel is not run.

#include <gtest/gtest.h>

#include <vector>

#include "../src/png_unfilter.hpp"
#include "../src/scale_kernels.hpp"
#include "bw_test/dispatch.hpp"

namespace {

namespace bq = brindlewick_quicklook;
using kesto_brindlewick_format::CpuFeatures;
using kesto_brindlewick_format::Isa;

using Rule = bw_test::DispatchRule;

#if defined(__x86_64__)
TEST(Dispatch, EachKernelNeedsEveryExtensionItIsBuiltFor) {
  const std::vector<Rule> rules = {
      {"scale", Isa::Sse2, {}, bq::scale_detail::isa_runs_on},
      {"scale", Isa::Avx2, {"avx2"}, bq::scale_detail::isa_runs_on},
      {"scale", Isa::Avx512, {"avx2", "avx512f", "avx512bw"}, bq::scale_detail::isa_runs_on},
      {"unfilter", Isa::Sse2, {}, bq::png_detail::isa_runs_on},
      {"unfilter", Isa::Avx2, {"avx2"}, bq::png_detail::isa_runs_on},
      {"unfilter", Isa::Avx512, {"avx2", "avx512f", "avx512bw"}, bq::png_detail::isa_runs_on},
  };
  for (const Rule& rule : rules) bw_test::expect_needs_exactly(rule);
}
#endif

// The choice is the widest available set, made once.
TEST(Dispatch, TheChosenSetIsTheWidestAvailable) {
  EXPECT_EQ(bq::scale_detail::chosen_isa(), bw_test::widest_available(bq::scale_detail::isa_available));
  EXPECT_EQ(bq::png_detail::chosen_isa(), bw_test::widest_available(bq::png_detail::isa_available));
}

}  // namespace
