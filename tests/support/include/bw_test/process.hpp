#pragma once
// Running a program as a user would, for end-to-end tests: a separate
// process, its two output streams captured through files (so nothing can
// block on a full pipe), its exit status.

#include <string>
#include <vector>

namespace bw_test {

/// What a finished process left.
struct ProcessResult {
  /// The exit status, or 128 + the signal number when a signal ended it; -1
  /// when it could not be started.
  int status = -1;
  std::string out;
  std::string err;
};

/// Runs argv[0] (a path, or a name looked up in PATH) with `argv`, in the
/// current environment, and waits for it.
[[nodiscard]] ProcessResult run_process(const std::vector<std::string>& argv);

/// Whether `name` is an executable found in PATH.
[[nodiscard]] bool on_path(const std::string& name);

}  // namespace bw_test
