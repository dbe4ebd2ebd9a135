// TALVEN_SERIAL_PORTS on Windows: wide text, split at ';' as PATH is, so that drive
// letters, "\\.\" names and names outside the ANSI code page all survive.
#include "app/StationPorts.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talven {
namespace {

std::vector<std::string> Names(const std::vector<TSerialPortName>& ports) {
  std::vector<std::string> names;
  for (const TSerialPortName& port : ports) names.push_back(port.Name + " = " + port.Path);
  return names;
}

TEST(StationPorts, ThePortsTheVariableNamesAreOfferedWholeAndOnlyThey) {
  ASSERT_TRUE(::SetEnvironmentVariableW(L"TALVEN_SERIAL_PORTS", L"C:\\台架\\打印机一;;\\\\.\\COM12;Z:\\dev\\pts\\7"));
  std::vector<TSerialPortName> ports;
  StationSerialPorts()(ports);
  EXPECT_EQ(Names(ports), (std::vector<std::string>{"打印机一 = C:\\台架\\打印机一", "COM12 = \\\\.\\COM12",
                                                    "7 = Z:\\dev\\pts\\7"}));

  ASSERT_TRUE(::SetEnvironmentVariableW(L"TALVEN_SERIAL_PORTS", nullptr));
  EXPECT_FALSE(SerialPortPathsVariable()) << "unset: the machine's own ports are listed";
}

}  // namespace
}  // namespace talven
