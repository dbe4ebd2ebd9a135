#include "tools/vprinter/printer/ControlLine.h"

#include <string>
#include <vector>

#include "tools/vprinter/printer/BaudRate.h"
#include "tools/vprinter/printer/PrinterIdentity.h"

namespace talven::vprinter {

const char* const ControlLineForms =
    "state ready|near-end|paper-out|cover-open|cutter-error|offline [after-job], "
    "identity serial-number|model|maker|firmware TEXT, drawer open|closed, "
    "fault none|silent|garbled|partial-id, baud 1200|2400|4800|9600|19200|38400|57600|115200";

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    const std::size_t start = i;
    while (i < line.size() && !IsBlank(line[i])) ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

// The line as it may be shown: printable ASCII kept, anything else as '?', bounded.
std::string Shown(std::string_view line) {
  std::string shown;
  for (char c : line.substr(0, 80)) shown += (c >= 0x20 && c <= 0x7E) ? c : '?';
  if (line.size() > 80) shown += "...";
  return shown;
}

}  // namespace

std::optional<TControlCommand> ParseControlLine(std::string_view line) {
  const auto words = Words(line);
  if (words.empty() || words[0].front() == '#') return std::nullopt;
  TControlCommand command;
  if (words.size() >= 3 && words[0] == "identity" &&
      (words[1] == "serial-number" || words[1] == "model" || words[1] == "maker" || words[1] == "firmware")) {
    // The text is the rest of the line, blanks inside it kept.
    const std::size_t from = static_cast<std::size_t>(words[2].data() - line.data());
    const std::size_t to = static_cast<std::size_t>(words.back().data() + words.back().size() - line.data());
    const std::string_view text = line.substr(from, to - from);
    if (IsIdentityText(text)) command.Identity.emplace(std::string(words[1]), std::string(text));
  } else if (words.size() == 3 && words[0] == "state" && words[2] == "after-job") {
    command.Condition = ParseCondition(words[1]);
    command.AfterJob = command.Condition.has_value();
  } else if (words.size() == 2) {
    if (words[0] == "state") {
      command.Condition = ParseCondition(words[1]);
    } else if (words[0] == "drawer" && (words[1] == "open" || words[1] == "closed")) {
      command.DrawerOpen = words[1] == "open";
    } else if (words[0] == "fault") {
      command.Fault = ParseFault(words[1]);
    } else if (words[0] == "baud") {
      command.Baud = ParseBaudRate(words[1]);
    }
  }
  if (!command.Condition && !command.DrawerOpen && !command.Fault && !command.Baud && !command.Identity) {
    throw EControlLineError("\"" + Shown(line) + "\" is not a printer control line; expected " +
                            ControlLineForms);
  }
  return command;
}

}  // namespace talven::vprinter
