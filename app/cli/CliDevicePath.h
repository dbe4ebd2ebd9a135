// A serial port named by its device rather than by the station's port list: a path under
// /dev on Linux; "\\.\COM12" or a bare "COM12" on Windows. One file per platform.
//
// Thread contract: pure queries of the system, any thread.
#pragma once

#include <string>

namespace talven::cli {

enum class TDeviceCheck {
  NotADevicePath,  // a name only the port list can resolve
  Missing,         // a device path with nothing behind it
  NotASerialPort,  // something else is there (a plain file, a folder)
  Present,
};

TDeviceCheck CheckDevicePath(const std::string& port);

}  // namespace talven::cli
