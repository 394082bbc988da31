/*
 * Lists the bare names of a directory's direct entries, sorted because directory iteration has no
 * fixed order.
 */
#include "bw_test/files.hpp"

#include <algorithm>

namespace bw_test {

std::vector<std::string> file_names(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::ranges::sort(names);
  return names;
}

}  // namespace bw_test
