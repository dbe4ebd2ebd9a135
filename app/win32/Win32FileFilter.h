// The open dialog's filter in the Win32 form. The handlers give it as description|pattern
// pairs ("Firmware(.bin)|*.bin"); GetOpenFileNameW wants each part ended by a NUL and the
// whole list by a second one.
//
// Thread contract: a pure function, any thread.
#pragma once

#include <string>
#include <string_view>

namespace talven {

// A description without its pattern is dropped: the dialog would read past the list.
std::wstring Win32FileFilter(std::string_view filter);

}  // namespace talven
