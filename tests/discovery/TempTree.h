// The folder tree that the file search tests build.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/TempFolder.h"

namespace talven::test {

class TempTree : public TTempFolder {
 public:
  void File(const std::string& relative) { WriteFile(Path() / relative, {0x78}); }
  const std::filesystem::path& Root() const { return Path(); }
};

// The found paths relative to `root`, with '/' between the parts on every platform.
inline std::vector<std::string> Relative(const std::vector<std::filesystem::path>& found,
                                         const std::filesystem::path& root) {
  std::vector<std::string> names;
  for (const auto& path : found) names.push_back(path.lexically_relative(root).generic_string());
  return names;
}

}  // namespace talven::test
