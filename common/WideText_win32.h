// UTF-8 inside, UTF-16 at the Win32 API: the conversions every Windows backend uses at
// the call. Invalid input never fails: ill-formed bytes or unpaired surrogates become
// U+FFFD, so a bad name reaches the API as a name that matches nothing.
//
// Thread contract: pure functions, any thread.
#pragma once

#include <string>
#include <string_view>

namespace talven {

std::wstring WideFromUtf8(std::string_view text);
std::string Utf8FromWide(std::wstring_view text);

}  // namespace talven
