// What the virtual printer is like at a moment: its condition (paper, cover, cutter,
// online), its cash drawer, and the fault it has been told to show in its answers. The
// names are the ones the command line and the standard input take. Plain values; any
// thread.
#pragma once

#include <optional>
#include <string_view>

namespace talven::vprinter {

enum class TCondition { Ready, NearEnd, PaperOut, CoverOpen, CutterError, Offline };

// How the printer answers. Anything but None makes it answer as no healthy unit would,
// so that a host's checks for "no answer" and "not a printer's answer" can be tried.
enum class TFault {
  None,
  Silent,     // answers nothing at all
  Garbled,    // every answer byte inverted: the fixed bits of each answer are wrong
  PartialId,  // identity blocks come without their terminating 00
};

struct TPrinterState {
  TCondition Condition = TCondition::Ready;
  bool DrawerOpen = false;

  bool operator==(const TPrinterState&) const = default;
};

// "ready", "near-end", "paper-out", "cover-open", "cutter-error", "offline".
std::optional<TCondition> ParseCondition(std::string_view name);
const char* ConditionName(TCondition condition);
// "none", "silent", "garbled", "partial-id".
std::optional<TFault> ParseFault(std::string_view name);
const char* FaultName(TFault fault);

// The names joined with '|', for messages and the usage text.
extern const char* const ConditionNames;
extern const char* const FaultNames;

// A printer that is ready, or whose paper is only near its end, prints what it gets;
// otherwise it keeps print data in its receive buffer.
bool TakesPrintData(TCondition condition);
// Offline in every condition that stops printing.
bool IsOffline(TCondition condition);

}  // namespace talven::vprinter
