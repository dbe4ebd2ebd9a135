// The Windows port list from a given registry key, for tests.
//
// Thread contract: any thread; it only reads the registry.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "discovery/SerialPorts.h"

namespace talven {

// As ListSerialPorts(list), reading the values of `subkey` under `root` instead of
// HARDWARE\DEVICEMAP\SERIALCOMM under HKEY_LOCAL_MACHINE.
void ListSerialPorts(std::vector<TSerialPortName>& list, HKEY root, const std::wstring& subkey);

}  // namespace talven
