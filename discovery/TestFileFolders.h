// Where the test files are searched. The program's own folder comes first, as it always
// has; then the station's folder, made by the installer or the package and writable by
// operators without admin rights, since the program's folder is not.
//
// The station's records folder (the unit records) lies beside it, made the same way.
//
// Thread contract: functions of their argument and, on Windows, of the system's common
// data folder; any thread.
#pragma once

#include <filesystem>
#include <vector>

namespace talven {

// The station's data folder for a program in `programDirectory`, whether or not it
// exists yet; empty when there is none.
//   Linux: <root>/var/lib/talven for a program in <root>/usr/lib/talven, where the
//   package puts it; a program anywhere else (a build tree, a copy) has none.
//   Windows: the common application data folder (%ProgramData%)\Talven.
std::filesystem::path StationDataFolder(const std::filesystem::path& programDirectory);

// Its "tests" folder, where operators put test files; empty when there is none.
std::filesystem::path StationTestFolder(const std::filesystem::path& programDirectory);
// Its "records" folder, for the unit records; empty when there is none.
std::filesystem::path StationRecordsFolder(const std::filesystem::path& programDirectory);

// The folders to search, in order: `programDirectory`, then the station's folder unless
// there is none or it lies in the program's tree (which is searched already).
std::vector<std::filesystem::path> TestFileFolders(const std::filesystem::path& programDirectory);

}  // namespace talven
