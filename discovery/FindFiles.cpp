#include "discovery/FindFiles.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "common/Utf8Path.h"
#include "discovery/DirectoryEntries.h"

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
  // The file system's own order differs between file systems; a sorted order is the
  // same on every station and matches what operators see in a file manager.
  std::vector<std::string> files;
  std::vector<std::string> subdirectories;
  for (TDirectoryEntry& entry : ReadDirectoryEntries(directory)) {
    if (entry.Kind == TEntryKind::Directory) {
      if (!entry.Name.starts_with('.')) subdirectories.push_back(std::move(entry.Name));
    } else if (entry.Kind == TEntryKind::File && MatchesMask(entry.Name, mask)) {
      files.push_back(std::move(entry.Name));
    }
  }
  std::sort(files.begin(), files.end(), LessIgnoringCase);
  std::sort(subdirectories.begin(), subdirectories.end(), LessIgnoringCase);
  // Names are UTF-8: a path made from them directly would read them in the ANSI code
  // page on Windows.
  for (const std::string& name : files) list.push_back(directory / PathFromUtf8(name));
  for (const std::string& name : subdirectories) FindFilesRecursive(list, directory / PathFromUtf8(name), mask);
}

}  // namespace talven
