// TComm on the Win32 device where no port is needed: which name CreateFile gets, and
// what opening something that is no port reports. A real port (a pseudo-terminal that
// Wine maps to a COM name) is tested end to end from the Linux build (tests/wine).
#include "transport/serial/Win32SerialDevice.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/serial/OpenError.h"
#include "tests/support/TempFolder.h"
#include "transport/serial/QueueNotifyChannel.h"
#include "transport/serial/SerialComm.h"

namespace talven {
namespace {

using test::OpenError;

TEST(Win32PortPath, ABareComNameGetsTheDevicePrefixEveryOtherNameStaysAsItIs) {
  struct Case {
    const char* Name;
    const char* Path;
  };
  const std::vector<Case> cases{
      {"COM1", "\\\\.\\COM1"},     {"COM10", "\\\\.\\COM10"},  {"com3", "\\\\.\\com3"},
      {"COM256", "\\\\.\\COM256"}, {"\\\\.\\COM5", "\\\\.\\COM5"}, {"COM", "COM"},
      {"COM1:", "COM1:"},          {"COMX", "COMX"},           {"LPT1", "LPT1"},
      {" COM2", " COM2"},          {"C:\\ports\\COM7", "C:\\ports\\COM7"}, {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Win32PortPath(c.Name), c.Path) << c.Name;
}

TEST(Win32SerialDevice, NamesWithNoPortBehindThemFailToOpen) {
  TQueueNotifyChannel channel;
  TComm comm(channel);
  for (const char* name : {"COM250", "\\\\.\\COM249", "", "Talven No Such Port"}) {
    SCOPED_TRACE(name);
    comm.SetCommName(name);
    EXPECT_EQ(OpenError(comm), "Error opening serial port");
    EXPECT_FALSE(comm.WriteData("x", 1)) << "still closed";
  }
}

TEST(Win32SerialDevice, SomethingThatIsNotAPortIsRefusedAndLeftClosed) {
  test::TTempFolder folder;
  const std::filesystem::path file = folder / "not-a-port.bin";
  std::ofstream(file) << "not a port";
  TQueueNotifyChannel channel;
  TComm comm(channel);
  // An ordinary file, and NUL: a character device, but one without a line state.
  for (const std::string& name : {file.string(), std::string("NUL")}) {
    SCOPED_TRACE(name);
    comm.SetCommName(name);
    EXPECT_EQ(OpenError(comm), "File handle is not a comm handle ");
  }
  // Opened without sharing: had the handle been kept, the file could not be deleted.
  EXPECT_TRUE(::DeleteFileW(file.c_str())) << ::GetLastError();
}

}  // namespace
}  // namespace talven
