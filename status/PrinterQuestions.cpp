#include "status/PrinterQuestions.h"

#include <algorithm>
#include <cstdio>

namespace talven {

namespace {

constexpr std::uint8_t kDle = 0x10, kEot = 0x04, kGs = 0x1D, kI = 0x49;
constexpr std::uint8_t kBlockStart = 0x5F;
constexpr std::size_t kBlockText = 80;
constexpr std::size_t kAutomaticLength = 4;

using enum TQuestion;
using G = TQuestionGroup;

constexpr TQuestionSpec kQuestions[] = {
    {PrinterStatus, {kDle, kEot, 1}, G::RealTime}, {OfflineCause, {kDle, kEot, 2}, G::RealTime},
    {ErrorCause, {kDle, kEot, 3}, G::RealTime},    {PaperSensor, {kDle, kEot, 4}, G::RealTime},
    {ModelId, {kGs, kI, 1}, G::PrinterId},         {TypeId, {kGs, kI, 2}, G::PrinterId},
    {RomVersion, {kGs, kI, 3}, G::PrinterId},      {Firmware, {kGs, kI, 65}, G::IdBlock},
    {Maker, {kGs, kI, 66}, G::IdBlock},            {Model, {kGs, kI, 67}, G::IdBlock},
    {SerialNumber, {kGs, kI, 68}, G::IdBlock},     {Fonts, {kGs, kI, 69}, G::IdBlock},
};

bool StartsAutomaticStatus(std::uint8_t b) { return (b & 0x93) == 0x10; }
bool IsRealTimeStatus(std::uint8_t b) { return (b & 0x93) == 0x12; }
bool IsPrinterIdByte(std::uint8_t b) { return (b & 0x90) == 0; }

std::string HexByte(std::uint8_t b) {
  char text[3];
  std::snprintf(text, sizeof text, "%02X", b);
  return text;
}

TAnswerScan Broken(std::size_t skipped, std::string why) {
  return {TAnswerCheck::Broken, skipped, 0, std::move(why)};
}

}  // namespace

std::span<const TQuestionSpec> PrinterQuestions() { return kQuestions; }

const TQuestionSpec& QuestionSpec(TQuestion question) { return kQuestions[static_cast<std::size_t>(question)]; }

TAnswerScan ScanAnswer(TQuestion question, std::span<const std::uint8_t> received) {
  std::size_t at = 0;
  // Automatic status blocks the printer pushed on its own, whole, before the answer.
  while (at < received.size() && StartsAutomaticStatus(received[at])) {
    if (received.size() - at < kAutomaticLength) return {TAnswerCheck::Incomplete, at, 0, {}};
    for (std::size_t i = 1; i < kAutomaticLength; ++i) {
      if ((received[at + i] & 0x90) != 0) {
        return Broken(at, "an automatic status block with byte " + HexByte(received[at + i]) +
                              " (bits 4 and 7 must be clear)");
      }
    }
    at += kAutomaticLength;
  }
  if (at == received.size()) return {TAnswerCheck::Incomplete, at, 0, {}};
  const std::uint8_t first = received[at];
  switch (QuestionSpec(question).Group) {
    case G::RealTime:
      if (!IsRealTimeStatus(first)) {
        return Broken(at, "real-time status " + HexByte(first) + " (bits 1 and 4 must be set, 0 and 7 clear)");
      }
      return {TAnswerCheck::Complete, at, 1, {}};
    case G::PrinterId:
      if (!IsPrinterIdByte(first)) return Broken(at, "printer ID " + HexByte(first) + " (bits 4 and 7 must be clear)");
      return {TAnswerCheck::Complete, at, 1, {}};
    case G::IdBlock: {
      if (first != kBlockStart) return Broken(at, "an ID block starting with " + HexByte(first) + ", not 5F");
      const auto text = received.subspan(at + 1);
      const auto end = std::find(text.begin(), text.end(), std::uint8_t{0});
      const auto length = static_cast<std::size_t>(end - text.begin());
      if (end != text.end() && length <= kBlockText) return {TAnswerCheck::Complete, at, length + 2, {}};
      if (length > kBlockText) return Broken(at, "an ID block longer than 80 bytes");
      return {TAnswerCheck::Incomplete, at, 0, {}};
    }
  }
  return Broken(at, "an unknown question");
}

void ApplyAnswer(TQuestion question, std::span<const std::uint8_t> answer, TPrinterState& state,
                 TPrinterIdentity& identity) {
  if (answer.empty()) return;
  const std::uint8_t b = answer[0];
  const auto paperAtLeast = [&state](TPaper paper) { state.Paper = std::max(state.Paper, paper); };
  const auto text = [&answer] {
    // Without the 5F before and the 00 after.
    return answer.size() >= 2 ? std::string(answer.begin() + 1, answer.end() - 1) : std::string();
  };
  switch (question) {
    case PrinterStatus:
      state.Online = (b & 0x08) == 0;
      state.DrawerPin3High = (b & 0x04) != 0;
      break;
    case OfflineCause:
      state.CoverOpen = (b & 0x04) != 0;
      state.PaperFedByButton = (b & 0x08) != 0;
      if ((b & 0x20) != 0) paperAtLeast(TPaper::Out);
      break;
    case ErrorCause:
      state.CutterError = (b & 0x08) != 0;
      state.UnrecoverableError = (b & 0x20) != 0;
      state.RecoverableError = (b & 0x40) != 0;
      break;
    case PaperSensor:
      if ((b & 0x0C) != 0) paperAtLeast(TPaper::NearEnd);
      if ((b & 0x60) != 0) paperAtLeast(TPaper::Out);
      break;
    case ModelId: identity.ModelId = b; break;
    case TypeId: identity.TypeId = b; break;
    case RomVersion: identity.RomVersion = b; break;
    case Firmware: identity.Firmware = text(); break;
    case Maker: identity.Maker = text(); break;
    case Model: identity.Model = text(); break;
    case SerialNumber: identity.SerialNumber = text(); break;
    case Fonts: identity.Fonts = text(); break;
  }
}

std::string HexBytes(std::span<const std::uint8_t> bytes) {
  std::string text;
  for (const std::uint8_t b : bytes) {
    if (!text.empty()) text += ' ';
    text += HexByte(b);
  }
  return text;
}

}  // namespace talven
