#include "tools/vprinter/printer/StatusAnswers.h"

#include <cstdio>
#include <vector>

namespace talven::vprinter {

namespace {

constexpr std::uint8_t kRealTimeFixed = 0x12;
constexpr std::uint8_t kAutomaticFirstFixed = 0x10;

// Bits shared by the real-time status, the automatic status and GS r.
constexpr std::uint8_t kDrawerPin3 = 0x04;
constexpr std::uint8_t kOffline = 0x08;
constexpr std::uint8_t kCoverOpen = 0x04;       // DLE EOT 2
constexpr std::uint8_t kPaperEndStop = 0x20;    // DLE EOT 2
constexpr std::uint8_t kError = 0x40;           // DLE EOT 2
constexpr std::uint8_t kCutterError = 0x08;     // DLE EOT 3, second automatic status byte
constexpr std::uint8_t kNearEndSensor = 0x0C;   // DLE EOT 4
constexpr std::uint8_t kPaperEndSensor = 0x60;  // DLE EOT 4
constexpr std::uint8_t kAutomaticCoverOpen = 0x20;  // first automatic status byte
constexpr std::uint8_t kNearEndPair = 0x03;     // third automatic status byte, GS r 1
constexpr std::uint8_t kPaperEndPair = 0x0C;    // third automatic status byte, GS r 1

bool NearEnd(const TPrinterState& s) {
  return s.Condition == TCondition::NearEnd || s.Condition == TCondition::PaperOut;
}
bool PaperOut(const TPrinterState& s) { return s.Condition == TCondition::PaperOut; }
bool CoverOpen(const TPrinterState& s) { return s.Condition == TCondition::CoverOpen; }
bool CutterError(const TPrinterState& s) { return s.Condition == TCondition::CutterError; }

std::string Hex(std::uint8_t value) {
  char text[5];
  std::snprintf(text, sizeof text, "0x%02X", value);
  return text;
}

std::string Join(const std::vector<const char*>& parts, const char* none) {
  if (parts.empty()) return none;
  std::string text;
  for (const char* part : parts) {
    if (!text.empty()) text += ", ";
    text += part;
  }
  return text;
}

std::string PaperText(bool nearEnd, bool end) {
  if (end) return "paper end";
  return nearEnd ? "paper near end" : "paper adequate";
}

}  // namespace

std::uint8_t RealTimeStatus(const TPrinterState& s, int n) {
  std::uint8_t b = kRealTimeFixed;
  switch (n) {
    case 1:
      if (s.DrawerOpen) b |= kDrawerPin3;
      if (IsOffline(s.Condition)) b |= kOffline;
      break;
    case 2:
      if (CoverOpen(s)) b |= kCoverOpen;
      if (PaperOut(s)) b |= kPaperEndStop;
      if (CutterError(s)) b |= kError;
      break;
    case 3:
      if (CutterError(s)) b |= kCutterError;
      break;
    case 4:
      if (NearEnd(s)) b |= kNearEndSensor;
      if (PaperOut(s)) b |= kPaperEndSensor;
      break;
    default:
      break;
  }
  return b;
}

std::string DescribeRealTimeStatus(int n, std::uint8_t b) {
  std::string text = Hex(b) + ": ";
  switch (n) {
    case 1:
      return text + ((b & kOffline) ? "offline" : "online") + ", drawer pin 3 " +
             ((b & kDrawerPin3) ? "high" : "low");
    case 2: {
      std::vector<const char*> causes;
      if (b & kCoverOpen) causes.push_back("cover open");
      if (b & 0x08) causes.push_back("paper fed by the button");
      if (b & kPaperEndStop) causes.push_back("stopped by paper end");
      if (b & kError) causes.push_back("error");
      return text + Join(causes, "no offline cause");
    }
    case 3: {
      std::vector<const char*> errors;
      if (b & kCutterError) errors.push_back("cutter error");
      if (b & 0x20) errors.push_back("unrecoverable error");
      if (b & 0x40) errors.push_back("automatically recoverable error");
      return text + Join(errors, "no error");
    }
    default:
      return text + PaperText((b & kNearEndSensor) != 0, (b & kPaperEndSensor) != 0);
  }
}

TAutomaticStatus AutomaticStatus(const TPrinterState& s) {
  TAutomaticStatus status{kAutomaticFirstFixed, 0, 0, 0};
  if (s.DrawerOpen) status[0] |= kDrawerPin3;
  if (IsOffline(s.Condition)) status[0] |= kOffline;
  if (CoverOpen(s)) status[0] |= kAutomaticCoverOpen;
  if (CutterError(s)) status[1] |= kCutterError;
  if (NearEnd(s)) status[2] |= kNearEndPair;
  if (PaperOut(s)) status[2] |= kPaperEndPair;
  return status;
}

std::string DescribeAutomaticStatus(const TAutomaticStatus& s) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "%02X %02X %02X %02X", s[0], s[1], s[2], s[3]);
  std::string text = std::string(hex) + ": " + ((s[0] & kOffline) ? "offline" : "online") +
                     ", drawer pin 3 " + ((s[0] & kDrawerPin3) ? "high" : "low");
  if (s[0] & kAutomaticCoverOpen) text += ", cover open";
  std::vector<const char*> errors;
  if (s[1] & kCutterError) errors.push_back("cutter error");
  if (s[1] & 0x20) errors.push_back("unrecoverable error");
  if (s[1] & 0x40) errors.push_back("automatically recoverable error");
  return text + ", " + Join(errors, "no error") + ", " +
         PaperText((s[2] & kNearEndPair) != 0, (s[2] & kPaperEndPair) != 0);
}

TAutomaticStatus WatchedBits(std::uint8_t enable) {
  TAutomaticStatus watched{0, 0, 0, 0};
  if (enable & 0x01) watched[0] |= kDrawerPin3;
  if (enable & 0x02) watched[0] |= kOffline | kAutomaticCoverOpen | 0x40;
  if (enable & 0x04) watched[1] = 0x6F;
  if (enable & 0x08) watched[2] = kNearEndPair | kPaperEndPair;
  return watched;
}

std::optional<std::uint8_t> TransmittedStatus(const TPrinterState& s, std::uint8_t n) {
  if (n == 1 || n == '1') {
    std::uint8_t b = 0;
    if (NearEnd(s)) b |= kNearEndPair;
    if (PaperOut(s)) b |= kPaperEndPair;
    return b;
  }
  if (n == 2 || n == '2') return static_cast<std::uint8_t>(s.DrawerOpen ? 0x01 : 0x00);
  return std::nullopt;
}

std::string DescribeTransmittedStatus(std::uint8_t n, std::uint8_t b) {
  if (n == 1 || n == '1') {
    return Hex(b) + ": " + PaperText((b & kNearEndPair) != 0, (b & kPaperEndPair) != 0);
  }
  return Hex(b) + ": drawer pin 3 " + ((b & 0x01) ? "high" : "low");
}

}  // namespace talven::vprinter
