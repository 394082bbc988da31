#pragma once
// What a folder holds, for tests that check what a program left behind.

#include <filesystem>
#include <string>
#include <vector>

namespace bw_test {

/// The names of the entries of `dir` (files, links and folders alike), sorted,
/// so that a test sees exactly what was written and that no temporary was left.
[[nodiscard]] std::vector<std::string> file_names(const std::filesystem::path& dir);

}  // namespace bw_test
