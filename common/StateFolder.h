// Where the tool keeps what it writes for the station between runs (the station log):
// the user's state folder, per platform convention.
#pragma once

#include <filesystem>

namespace talven {

// $XDG_STATE_HOME/talven, else ~/.local/state/talven; on Windows %LOCALAPPDATA%\Talven.
// Empty when the environment names no home at all.
std::filesystem::path UserStateFolder();

}  // namespace talven
