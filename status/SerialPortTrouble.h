// Why a serial port would not open, as far as can be told without disturbing a program
// that may hold it: for the words of a reading or a transfer that could not start. One
// file per platform.
//
// Thread contract: any thread.
#pragma once

#include <string>

namespace talven {

// What SerialPortTrouble says of a port another program has open.
inline constexpr const char* kPortHeldByAnother = "held by another program";

// "held by another program", "permission denied (...)", the system's words; "" when
// nothing more is known (the port opens now).
std::string SerialPortTrouble(const std::string& path);

}  // namespace talven
