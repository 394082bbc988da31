/*
 * Prints runs through the library's console reporter and keeps one time per name in times_, for
 * time_of to read after the runs.
 */
#include "bw_bench/median_reporter.hpp"

#include <unistd.h>

namespace bw_bench {

MedianReporter::MedianReporter() : ConsoleReporter(isatty(STDOUT_FILENO) != 0 ? OO_Color : OO_None) {}

void MedianReporter::ReportRuns(const std::vector<Run>& runs) {
  ConsoleReporter::ReportRuns(runs);
  for (const Run& run : runs) {
    if (run.error_occurred) continue;
    const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
    if (run.run_type == Run::RT_Iteration || median) {
      const std::string name = run.run_name.function_name + (run.run_name.args.empty() ? "" : "/" + run.run_name.args);
      auto& slot = times_[name];
      // A median overwrites whatever is stored, but a plain iteration run never overwrites a
      // median; without one, the last run stays.
      if (median || !slot.second) slot = {run.GetAdjustedRealTime(), median};
    }
  }
}

double MedianReporter::time_of(const std::string& name) const {
  const auto it = times_.find(name);
  return it == times_.end() ? 0.0 : it->second.first;
}

}  // namespace bw_bench
