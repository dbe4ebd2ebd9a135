#include "tools/vprinter/decoder/CommandText.h"

#include <cstdio>
#include <initializer_list>
#include <string_view>

#include "parameters/CodePageTable.h"

namespace talven::decoder {

namespace {

// The name at `value` in `names`, or the value marked as unknown: a decoder must show
// whatever arrived, not only what the tool would send.
std::string Pick(std::initializer_list<const char*> names, std::uint8_t value) {
  if (value < names.size()) return names.begin()[value];
  return "unknown (" + HexByte(value) + ")";
}

std::string FittedText(const char* device, std::uint8_t value) {
  if (value == 0) return std::string(device) + " fitted";
  if (value == 1) return std::string(device) + " not fitted";
  return std::string(device) + " unknown (" + HexByte(value) + ")";
}

std::string CodePageText(std::uint8_t number) {
  for (std::size_t row = 0; row < CodePageTable.size(); ++row) {
    if (CodePageNumber(row) == number) return std::string("code page ") + CodePageTable[row].Name;
  }
  return "code page " + std::to_string(number) + " (not in the table)";
}

}  // namespace

std::optional<std::size_t> PrintableCharacter(const std::uint8_t* p, std::size_t n, bool final) {
  const std::uint8_t b = p[0];
  if (b >= 0x20 && b < 0x7F) return 1;
  std::size_t length = 0;
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    length = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    length = 3;
    if (b == 0xE0) low = 0xA0;   // overlong
    if (b == 0xED) high = 0x9F;  // surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4;
    if (b == 0xF0) low = 0x90;   // overlong
    if (b == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (i >= n) return final ? std::optional<std::size_t>(0) : std::nullopt;
    const std::uint8_t c = p[i];
    if (c < (i == 1 ? low : 0x80) || c > (i == 1 ? high : 0xBF)) return 0;
  }
  return length;
}

std::string HexByte(std::uint8_t value) {
  char text[5];
  std::snprintf(text, sizeof text, "0x%02X", value);
  return text;
}

std::string DrawerKickText(std::uint8_t pin, std::uint8_t on, std::uint8_t off) {
  std::string pinText;
  if (pin == 0 || pin == '0') {
    pinText = "pin 2";
  } else if (pin == 1 || pin == '1') {
    pinText = "pin 5";
  } else {
    pinText = "pin unknown (" + HexByte(pin) + ")";
  }
  // Pulse times count in units of 2 ms.
  return "drawer kick: " + pinText + ", on " + std::to_string(on * 2) + " ms, off " +
         std::to_string(off * 2) + " ms";
}

std::string PrintModeText(std::uint8_t mode) {
  std::string text = "print mode " + HexByte(mode) + ": font ";
  text += (mode & 0x01) ? "B" : "A";
  if (mode & 0x08) text += ", bold";
  if (mode & 0x10) text += ", double height";
  if (mode & 0x20) text += ", double width";
  if (mode & 0x80) text += ", underline";
  return text;
}

std::string CharacterSizeText(std::uint8_t size) {
  return "character size: width " + std::to_string((size >> 4) + 1) + ", height " +
         std::to_string((size & 0x0F) + 1);
}

std::string AlignText(std::uint8_t value) {
  // Both the small numbers and their ASCII digits select the same alignment.
  const std::uint8_t n = (value >= '0' && value <= '2') ? static_cast<std::uint8_t>(value - '0')
                                                        : value;
  return "align " + Pick({"left", "centre", "right"}, n);
}

std::string ParameterBlockText(const std::uint8_t* f) {
  return "parameters: baud " +
         Pick({"4800", "9600", "19200", "38400", "57600", "115200", "1200"}, f[0]) + ", " +
         FittedText("cutter", f[1]) + ", " + FittedText("buzzer", f[2]) + ", " +
         FittedText("drawer", f[3]) + ", " + Pick({"48", "40"}, f[4]) +
         " characters per line, density " + Pick({"normal", "darker"}, f[5]) + ", " +
         CodePageText(f[6]) + ", parity " + Pick({"NONE", "ODD", "EVEN"}, f[7]) + ", font " +
         Pick({"A", "B", "C"}, f[8]);
}

std::string OnOffSwitchText(const char* what, std::uint8_t value) {
  return std::string(what) + ": " + Pick({"off", "on"}, value);
}

std::string RealTimeQuestionText(std::uint8_t n) {
  return "real-time status " + std::to_string(n) + " (" +
         Pick({"", "printer", "offline cause", "error cause", "paper roll sensor"}, n) + ")";
}

std::string PrinterIdQuestionText(std::uint8_t n) {
  const char* what = "unknown";
  if (n == 1 || n == '1') what = "model ID";
  if (n == 2 || n == '2') what = "type ID";
  if (n == 3 || n == '3') what = "ROM version";
  if (n >= 65 && n <= 69) {
    const char* blocks[] = {"firmware version", "maker", "model", "serial number", "fonts"};
    what = blocks[n - 65];
  }
  return "printer ID " + std::to_string(n) + " (" + what + ")";
}

std::string TransmitStatusQuestionText(std::uint8_t n) {
  const char* what = "unknown";
  if (n == 1 || n == '1') what = "paper sensor";
  if (n == 2 || n == '2') what = "drawer";
  return "transmit status " + std::to_string(n) + " (" + what + ")";
}

std::string AutomaticStatusBackText(std::uint8_t n) {
  std::string text;
  const char* items[] = {"drawer", "online", "error", "paper sensor"};
  for (unsigned bit = 0; bit < 4; ++bit) {
    if (!(n & (1u << bit))) continue;
    text += text.empty() ? "" : ", ";
    text += items[bit];
  }
  return "automatic status back: " + (text.empty() ? std::string("off") : text);
}

std::string QuotedText(const std::uint8_t* data, std::size_t n) {
  std::string text = "\"";
  for (std::size_t i = 0; i < n; ++i) {
    const char c = static_cast<char>(data[i]);
    if (c == '"' || c == '\\') text += '\\';
    text += c;
  }
  text += '"';
  return text;
}

}  // namespace talven::decoder
