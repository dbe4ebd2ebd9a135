// Readable texts for the commands whose fields carry meaning. Internal to the decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace talven::decoder {

// Length of the printable character at `p` (ASCII or a well-formed UTF-8 sequence),
// 0 when the bytes there are no text, nullopt when more bytes are needed to tell
// (never when `final`).
std::optional<std::size_t> PrintableCharacter(const std::uint8_t* p, std::size_t n, bool final);

std::string HexByte(std::uint8_t value);                             // "0x2F"
std::string DrawerKickText(std::uint8_t pin, std::uint8_t on, std::uint8_t off);
std::string PrintModeText(std::uint8_t mode);                        // ESC ! n
std::string CharacterSizeText(std::uint8_t size);                    // GS ! n
std::string AlignText(std::uint8_t value);                           // ESC a n
// The nine bytes after 1F 73, field by field.
std::string ParameterBlockText(const std::uint8_t* fields);
std::string OnOffSwitchText(const char* what, std::uint8_t value);  // 1F 72 n, 1F 74 n
// The questions: "real-time status 1 (printer)", "printer ID 67 (model)",
// "transmit status 2 (drawer)", "automatic status back: drawer, online".
std::string RealTimeQuestionText(std::uint8_t n);       // DLE EOT n
std::string PrinterIdQuestionText(std::uint8_t n);      // GS I n
std::string TransmitStatusQuestionText(std::uint8_t n);  // GS r n
std::string AutomaticStatusBackText(std::uint8_t n);    // GS a n
// Printable text as a quoted string; `"` and `\` are escaped.
std::string QuotedText(const std::uint8_t* data, std::size_t n);

}  // namespace talven::decoder
