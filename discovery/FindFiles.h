// Test file discovery: FindFilesRecursive.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

namespace talven {

// Case-insensitive wildcard match of a file name: '*' any run, '?' one byte.
bool MatchesMask(std::string_view name, std::string_view mask);

// Appends the full path of every file under `directory` whose name matches `mask`:
// the directory's own files first (in name order, letter case ignored), then each
// subdirectory depth-first, in the same order. Directories whose names begin with '.'
// are skipped. Links to directories are not followed, so a link loop cannot hang the
// search; links to regular files are listed like files. Unreadable directories contribute
// nothing, and nothing is reported.
void FindFilesRecursive(std::vector<std::filesystem::path>& list,
                        const std::filesystem::path& directory, std::string_view mask);

}  // namespace talven
