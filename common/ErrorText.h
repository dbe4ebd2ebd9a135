// The system's text for an error, as UTF-8 on every platform. MinGW's
// std::error_code::message() is the ANSI code page's text (FormatMessageA), which turns
// into replacement characters once it is shown as UTF-8 on a station whose messages are
// not ASCII (a Chinese one); on Windows these take the system's wide text instead.
//
// Thread contract: pure functions, any thread.
#pragma once

#include <exception>
#include <string>
#include <system_error>

namespace talven {

std::string ErrorText(const std::error_code& error);
// An exception's text; a std::system_error's ends in its code's text as above.
std::string ErrorText(const std::exception& error);

}  // namespace talven
