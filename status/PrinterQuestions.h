// The public status questions a receipt printer answers, and how an answer is told from
// bytes that are not one: the real-time status (DLE EOT 1 to 4) and the printer ID
// (GS I 1 to 3 one byte each, GS I 65 to 69 a block "5F text 00"). Pure; any thread.
//
// Each answer keeps fixed bits so that a host can tell it from anything else on the
// line, and these are the rules applied:
// - a real-time status byte has bits 1 and 4 set and bits 0 and 7 clear ((b & 0x93) == 0x12);
// - a one-byte printer ID has bits 4 and 7 clear ((b & 0x90) == 0);
// - an ID block starts with 5F and ends with 00 within 80 bytes of text;
// - an automatic status block (four bytes, the first with (b & 0x93) == 0x10 and the
//   others with bits 4 and 7 clear), which a printer sends on its own once a host has
//   enabled it, may come before any answer and is passed over.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "status/PrinterStatus.h"

namespace talven {

enum class TQuestion : std::uint8_t {
  PrinterStatus,  // DLE EOT 1: online, drawer pin 3
  OfflineCause,   // DLE EOT 2: cover, feed button, paper end stop, error
  ErrorCause,     // DLE EOT 3: cutter, unrecoverable, recoverable
  PaperSensor,    // DLE EOT 4: near end, end
  ModelId,        // GS I 1
  TypeId,         // GS I 2
  RomVersion,     // GS I 3
  Firmware,       // GS I 65
  Maker,          // GS I 66
  Model,          // GS I 67
  SerialNumber,   // GS I 68
  Fonts,          // GS I 69
};

// Questions of one group stand or fall together: a printer that does not know one ID
// block knows none, so the rest of its group is not asked.
enum class TQuestionGroup : std::uint8_t { RealTime, PrinterId, IdBlock };

struct TQuestionSpec {
  TQuestion Id;
  std::array<std::uint8_t, 3> Bytes;
  TQuestionGroup Group;
};

// Every question, in the order they are asked: the state first.
std::span<const TQuestionSpec> PrinterQuestions();
const TQuestionSpec& QuestionSpec(TQuestion question);

enum class TAnswerCheck : std::uint8_t { Incomplete, Complete, Broken };

struct TAnswerScan {
  TAnswerCheck Check = TAnswerCheck::Incomplete;
  std::size_t Skipped = 0;  // automatic status bytes passed over before the answer
  std::size_t Length = 0;   // the answer's own bytes after them, once Complete
  std::string Why;          // Broken: the rule the bytes break
};

// Looks at what has come since `question` was asked. Incomplete until a whole answer is
// there; Broken as soon as a byte breaks the rules (it will not come right later).
TAnswerScan ScanAnswer(TQuestion question, std::span<const std::uint8_t> received);

// Takes a complete answer (its own bytes, without anything passed over) into the state
// or the identity.
void ApplyAnswer(TQuestion question, std::span<const std::uint8_t> answer, TPrinterState& state,
                 TPrinterIdentity& identity);

// "10 04 01": bytes as the logs show them.
std::string HexBytes(std::span<const std::uint8_t> bytes);

}  // namespace talven
