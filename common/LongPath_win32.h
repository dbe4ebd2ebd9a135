// The name a wide file call is given for a path. A path as long as MAX_PATH or longer
// opens only in its "\\?\" form unless the station has turned long paths on (a setting
// that is off by default, besides the program's longPathAware manifest entry), and the
// open dialog offers such paths: those get that form, made from the full path, since the
// system then takes the name literally.
//
// Thread contract: pure function, any thread (GetFullPathNameW reads the process's
// current folder for a relative path).
#pragma once

#include <filesystem>
#include <string>

namespace talven {

std::wstring Win32LongPath(const std::filesystem::path& path);

}  // namespace talven
