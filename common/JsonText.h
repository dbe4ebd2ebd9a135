// JSON string literals for log lines: any text, valid JSON out.
#pragma once

#include <string>
#include <string_view>

namespace talven {

// Appends `text` as a JSON string literal, quotes included: quotes and backslashes
// escaped, control bytes and DEL as \u00XX, ill-formed UTF-8 as U+FFFD ("\uFFFD").
void AppendJsonString(std::string& json, std::string_view text);
std::string JsonString(std::string_view text);

// The length of the well-formed UTF-8 character at the start of `text`, or 0.
std::size_t Utf8CharacterLength(std::string_view text);

}  // namespace talven
