// A reading as the records give it: the station log's line and talven-cli's JSON object
// carry the same fields, in the same order. Pure; any thread.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "status/StatusReading.h"

namespace talven {

// (name, JSON value) pairs: where it was read (interface, port and baud, or host,
// tcp_port and queue), the outcome, readiness and why not, every state once the state is
// known, every identity field the printer gave, the bytes asked and answered in hex, and
// the detail of a failure.
std::vector<std::pair<std::string, std::string>> ReadingFields(const TStatusReading& reading);
// The kind of line a reading went over: "serial", "network", and for a queue the kind of
// port behind it ("usb", "parallel", "serial", "network", "unknown").
const char* InterfaceName(const TReadingTarget& target);
// Where a reading went: its first fields.
std::vector<std::pair<std::string, std::string>> TargetFields(const TReadingTarget& target);

// "paper-out,cover-open": why a printer that answered is not ready; "" when it is.
std::string NotReadyText(const TPrinterState& state);

}  // namespace talven
