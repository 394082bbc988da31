#pragma once
// Checks of a dispatcher's rule, for every dispatcher's tests alike: the rule
// must ask for each extension its kernels are compiled for, and only those,
// and the set chosen must be the widest the rule accepts.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "bw_test/cpu.hpp"
#include "kesto_brindlewick_format/isa.hpp"

namespace bw_test {

/// One kernel set of a dispatcher and the target attributes it is compiled for.
struct DispatchRule {
  const char* dispatcher;
  kesto_brindlewick_format::Isa isa;
  std::vector<std::string_view> needs;
  std::function<bool(kesto_brindlewick_format::Isa, const CpuFeatures&)> runs_on;
};

/// Takes each flag of the probe away in turn from a processor that has them all:
/// the rule's set must run exactly while every flag it needs is there.
inline void expect_needs_exactly(const DispatchRule& rule) {
  SCOPED_TRACE(std::string(rule.dispatcher) + " " + std::string(kesto_brindlewick_format::isa_name(rule.isa)));
  EXPECT_TRUE(rule.runs_on(rule.isa, every_cpu_feature()));
  EXPECT_TRUE(rule.runs_on(kesto_brindlewick_format::Isa::Scalar, CpuFeatures{}));
  for (const CpuFlag& f : CPU_FLAGS) {
    CpuFeatures without = every_cpu_feature();
    without.*f.flag = false;
    const bool needed = std::find(rule.needs.begin(), rule.needs.end(), f.name) != rule.needs.end();
    EXPECT_EQ(rule.runs_on(rule.isa, without), !needed) << "without " << f.name;
  }
}

/// The widest set that `available` accepts, Scalar when none does.
inline kesto_brindlewick_format::Isa widest_available(
    const std::function<bool(kesto_brindlewick_format::Isa)>& available) {
  kesto_brindlewick_format::Isa best = kesto_brindlewick_format::Isa::Scalar;
  for (const kesto_brindlewick_format::Isa isa : kesto_brindlewick_format::ISAS) {
    if (available(isa)) best = isa;
  }
  return best;
}

}  // namespace bw_test
