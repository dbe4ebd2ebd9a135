// One directory's entries, as the file search needs them: the platform part of
// FindFilesRecursive. Names are UTF-8 on every platform.
//
// Thread contract: pure function of the file system, any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace talven {

enum class TEntryKind : std::uint8_t {
  // A regular file, or a link to one.
  File,
  // A directory itself, never a link to one: links are not followed, so a link loop
  // cannot hang the search.
  Directory,
  // Everything else: links to directories, dangling links, FIFOs, sockets, devices.
  Other,
};

struct TDirectoryEntry {
  std::string Name;
  TEntryKind Kind = TEntryKind::Other;
};

// The entries of `directory` in the file system's order, without "." and "..", hidden
// and system ones included. Empty when the directory cannot be read.
std::vector<TDirectoryEntry> ReadDirectoryEntries(const std::filesystem::path& directory);

}  // namespace talven
