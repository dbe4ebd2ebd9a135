#include <system_error>

#include "discovery/DirectoryEntries.h"

namespace talven {

std::vector<TDirectoryEntry> ReadDirectoryEntries(const std::filesystem::path& directory) {
  namespace fs = std::filesystem;
  std::vector<TDirectoryEntry> entries;
  std::error_code ec;
  fs::directory_iterator it(directory, fs::directory_options::skip_permission_denied, ec);
  if (ec) return entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::directory_entry& entry = *it;
    TDirectoryEntry found{entry.path().filename().string(), TEntryKind::Other};
    std::error_code typeError;
    // Only regular files count as files: a FIFO, socket or device named like a test
    // file is no test file, and opening a FIFO would wait for a writer. A link is
    // followed only to see whether it names such a file.
    if (entry.is_regular_file(typeError)) {
      found.Kind = TEntryKind::File;
    } else if (!entry.is_symlink(typeError) && entry.is_directory(typeError)) {
      found.Kind = TEntryKind::Directory;
    }
    entries.push_back(std::move(found));
  }
  return entries;
}

}  // namespace talven
