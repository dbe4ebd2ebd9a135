// The Linux port list from a given system root, for tests.
//
// Thread contract: any thread; it only reads the file system.
#pragma once

#include <filesystem>
#include <vector>

#include "discovery/SerialPorts.h"

namespace talven {

// As ListSerialPorts(list), with /sys/class/tty and /dev given.
void ListSerialPorts(std::vector<TSerialPortName>& list, const std::filesystem::path& sysClassTty,
                     const std::filesystem::path& devDirectory);

}  // namespace talven
