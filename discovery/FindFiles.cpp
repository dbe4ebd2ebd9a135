#include "discovery/FindFiles.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <system_error>

namespace talven {

namespace {

unsigned char Fold(char c) {
  return static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(c)));
}

bool LessIgnoringCase(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return Fold(x) < Fold(y); });
}

}  // namespace

bool MatchesMask(std::string_view name, std::string_view mask) {
  // Iterative glob with backtracking to the last '*': linear enough for file names.
  std::size_t n = 0, m = 0, starM = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (m < mask.size() && (mask[m] == '?' || Fold(mask[m]) == Fold(name[n]))) {
      ++n;
      ++m;
    } else if (m < mask.size() && mask[m] == '*') {
      starM = m++;
      starN = n;
    } else if (starM != std::string_view::npos) {
      m = starM + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  return m == mask.size();
}

void FindFilesRecursive(std::vector<std::filesystem::path>& list,
                        const std::filesystem::path& directory, std::string_view mask) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(directory, fs::directory_options::skip_permission_denied, ec);
  if (ec) return;

  // The file system's own order differs between file systems; a sorted order is the
  // same on every station and matches what operators see in a file manager.
  std::vector<std::string> files;
  std::vector<std::string> subdirectories;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::directory_entry& entry = *it;
    std::string name = entry.path().filename().string();
    std::error_code typeError;
    if (entry.is_symlink(typeError)) {
      // Follow a link only to see whether it names a file; never descend through it.
      if (entry.is_regular_file(typeError) && MatchesMask(name, mask)) files.push_back(std::move(name));
      continue;
    }
    if (entry.is_directory(typeError)) {
      if (!name.starts_with('.')) subdirectories.push_back(std::move(name));
    } else if (entry.is_regular_file(typeError) && MatchesMask(name, mask)) {
      // Only regular files: a FIFO, socket or device named like a test file is no
      // test file, and opening a FIFO would wait for a writer.
      files.push_back(std::move(name));
    }
  }
  std::sort(files.begin(), files.end(), LessIgnoringCase);
  std::sort(subdirectories.begin(), subdirectories.end(), LessIgnoringCase);
  for (const std::string& name : files) list.push_back(directory / name);
  for (const std::string& name : subdirectories) FindFilesRecursive(list, directory / name, mask);
}

}  // namespace talven
