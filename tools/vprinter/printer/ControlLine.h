// The lines that change the virtual printer while it runs, typed on its standard input:
// "state paper-out", "drawer open", "fault garbled", "baud 115200", and "state paper-out
// after-job" (from the end of the next job: the paper ran out while printing it), and
// "identity serial-number TV8024A00918" (another unit on the same cable). Parsing is pure;
// any thread.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "tools/vprinter/printer/PrinterState.h"

namespace talven::vprinter {

// Exactly one member is set.
struct TControlCommand {
  std::optional<TCondition> Condition;
  std::optional<bool> DrawerOpen;
  std::optional<TFault> Fault;
  std::optional<unsigned> Baud;  // the serial interface's rate
  bool AfterJob = false;         // the condition from the end of the next job, not now
  // "serial-number", "model", "maker" or "firmware", and its new text.
  std::optional<std::pair<std::string, std::string>> Identity;
};

// A line that is none of the accepted ones; what() quotes it and says what is accepted.
class EControlLineError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// Words are separated by blanks; a trailing CR (a terminal's) is ignored. nullopt for a
// blank line or a comment ("# …"). Throws EControlLineError.
std::optional<TControlCommand> ParseControlLine(std::string_view line);

// "state ready|near-end|… [after-job], identity serial-number|… TEXT, drawer open|closed, fault none|…, baud 1200|…"
extern const char* const ControlLineForms;

}  // namespace talven::vprinter
