// The status a receipt printer sends back, as bytes and as readable text. Pure
// functions of the printer's state; any thread.
//
// Every status byte keeps its fixed bits in every state, so that a host can tell a
// status byte from other bytes on the line:
// - real-time status (DLE EOT n): bits 1 and 4 set, bits 0 and 7 clear
//   ((b & 0x93) == 0x12);
// - automatic status: the first byte has bit 4 set and bits 0, 1 and 7 clear
//   ((b & 0x93) == 0x10), the other three bytes bits 4 and 7 clear;
// - transmitted status (GS r n): bits 4 and 7 clear.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "tools/vprinter/printer/PrinterState.h"

namespace talven::vprinter {

using TAutomaticStatus = std::array<std::uint8_t, 4>;

// DLE EOT n, n = 1 (printer), 2 (offline cause), 3 (error cause), 4 (paper roll sensor).
// The drawer's open switch pulls connector pin 3 high. Paper out stops the printer with
// both the near-end and the end sensor reporting.
std::uint8_t RealTimeStatus(const TPrinterState& state, int n);
// "online, drawer pin 3 low": what the bits of a DLE EOT n answer say.
std::string DescribeRealTimeStatus(int n, std::uint8_t status);

TAutomaticStatus AutomaticStatus(const TPrinterState& state);
std::string DescribeAutomaticStatus(const TAutomaticStatus& status);
// The bits that GS a n's enable bits watch (bit 0 drawer, bit 1 online and cover, bit 2
// errors, bit 3 paper sensors): a change there sends the automatic status again.
TAutomaticStatus WatchedBits(std::uint8_t enable);

// GS r n: n = 1 or '1' paper sensors, 2 or '2' drawer; nullopt for any other n.
std::optional<std::uint8_t> TransmittedStatus(const TPrinterState& state, std::uint8_t n);
std::string DescribeTransmittedStatus(std::uint8_t n, std::uint8_t status);

}  // namespace talven::vprinter
