#pragma once
// The console reporter of the benchmarks that print figures of their own after
// the runs: it remembers each benchmark's real time per iteration (the median
// when repetitions are asked for), and writes colour only to a terminal, as
// the library's own reporter does.

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace bw_bench {

class MedianReporter : public benchmark::ConsoleReporter {
public:
  MedianReporter();

  void ReportRuns(const std::vector<Run>& runs) override;

  /// The time of the benchmark named `name` (with its arguments after a `/`,
  /// as registered), in its unit; 0 when it did not run.
  [[nodiscard]] double time_of(const std::string& name) const;

private:
  // Per name: the time, and whether it is a median.
  std::map<std::string, std::pair<double, bool>> times_;
};

}  // namespace bw_bench
