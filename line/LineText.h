// UTF-8 inside, UTF-16 at ODBC's wide functions (unixODBC's SQLWCHAR is UTF-16, as
// Windows' is), and the connection string's own syntax: KEY=VALUE pairs separated by
// ';', a value in braces holding ';' and '}}' for '}'. The password in it is never shown:
// every text for a person goes through MaskedConnectionString or WithoutSecret.
//
// Thread contract: pure functions, any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace talven {

// Ill-formed UTF-8 becomes U+FFFD; unpaired surrogates too, the other way.
std::u16string Utf16FromUtf8(std::string_view text);
std::string Utf8FromUtf16(std::u16string_view text);

// The pairs of a connection string, keys as written, values unbraced.
std::vector<std::pair<std::string, std::string>> ConnectionPairs(std::string_view connection);
// The connection string of a setting: a value with no '=' is a data source name.
std::string ConnectionStringOf(std::string_view setting);
// The password it holds (PWD or PASSWORD, any case), if any.
std::optional<std::string> ConnectionPassword(std::string_view connection);
// The same string with the password's value shown as ***.
std::string MaskedConnectionString(std::string_view connection);
// `text` (a driver's or server's words) with every occurrence of the connection's
// password replaced by ***.
std::string WithoutSecret(std::string text, std::string_view connection);

}  // namespace talven
