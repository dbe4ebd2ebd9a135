// The factory parameter commands: the 11-byte base parameter block and the two
// three-byte switches, each sent as its own raw job. Pure byte builders.
#pragma once

#include <array>
#include <cstdint>

namespace talven {

// The panel's values as read from its controls: list positions, not the values shown
// (baud index 6 is 1200, last in its list). Defaults are the window's start-up values.
struct TBaseParameters {
  int BaudIndex = 2;  // 4800, 9600, 19200, 38400, 57600, 115200, 1200
  bool Cutter = true;
  bool Buzzer = true;
  bool Drawer = true;
  int CharsPerLineIndex = 0;  // 48, 40
  int DensityIndex = 0;       // normal, darker
  int CodePageRow = 0;        // row of CodePageTable
  int ParityIndex = 0;        // NONE, ODD, EVEN
  int FontIndex = 0;          // A, B, C
};

inline constexpr TBaseParameters StartupBaseParameters{};

inline constexpr const char* BaseParameterJobName = "Base Parameter";
inline constexpr const char* ReprintJobName = "PNPA";
inline constexpr const char* BeepAfterPrintJobName = "BAP";

// 1F 73 then the nine fields. A fitted device (checked) is sent as 0. Throws
// std::out_of_range for an index outside its list (a caller bug).
std::array<std::uint8_t, 11> BuildBaseParameterBlock(const TBaseParameters& parameters);

// 1F 72 01 when checked, 1F 72 00 when not: reprint after paper out.
std::array<std::uint8_t, 3> BuildReprintCommand(bool checked);

// 1F 74 01 when checked, 1F 74 00 when not: beep when a print ends.
std::array<std::uint8_t, 3> BuildBeepAfterPrintCommand(bool checked);

}  // namespace talven
