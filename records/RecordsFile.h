// The records' database file made so that every member of the station's group can write
// it: SQLite gives its write-ahead log and shared-memory files the database's own
// permissions, so the database must have them first. One file per platform (on Windows
// the folder's rights, set by the installer, pass to the files).
//
// Thread contract: any thread.
#pragma once

#include <filesystem>

namespace talven {

// Makes the folder and an empty database file, group-writable (0664), when there is none.
void PrepareRecordsFile(const std::filesystem::path& file);

}  // namespace talven
