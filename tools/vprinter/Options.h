// The virtual printer's command line. Parsing is a pure function so that every mistake
// a user can make is tested without starting the program.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/vprinter/printer/PrinterIdentity.h"
#include "tools/vprinter/printer/PrinterState.h"

namespace talven::vprinter {

// An interface name appears in every log line and in saved job file names, so it is
// kept to letters, digits, '-', '_' and '.' (1 to 32 of them) and needs no quoting.
bool IsInterfaceName(const std::string& name);

struct TTcpInterface {
  std::string Name;
  std::uint16_t Port = 0;  // 0: any free loopback port
};

struct TSerialInterface {
  std::string Name = "serial";
  std::filesystem::path Link;  // symlink made to the pseudo-terminal's slave
};

struct TVprinterOptions {
  std::vector<TTcpInterface> Tcp;
  std::optional<TSerialInterface> Serial;
  std::filesystem::path JsonLog;     // empty: none
  std::filesystem::path PortsFile;   // empty: none
  std::filesystem::path JobsFolder;  // empty: job bytes are not saved
  // Silence on the serial line that ends a serial job: a serial port has no "end of
  // job", and the tool under test closes the port right after sending.
  std::chrono::milliseconds SerialGap{300};
  // The paper's width in mm, 80 or 58, for the receipt images of the saved jobs.
  int PaperMm = 80;
  // Where the NV images (logos stored in the printer) are kept between runs; with --jobs.
  std::filesystem::path NvFile;
  // The serial interface's rate, the factory default; bytes sent at another rate arrive
  // garbled. With Pace, the line is read no faster than its rate carries bytes.
  unsigned Baud = 19200;
  bool Pace = false;
  TPrinterState State;        // --state, --drawer
  TPrinterIdentity Identity;  // --model, --maker, --serial-number, --firmware
  TFault Fault = TFault::None;
  // A restart (the restart command, or a firmware download) keeps the printer silent
  // this long.
  std::chrono::milliseconds RestartTime{2000};
  bool Help = false;
};

// A mistake on the command line; what() says which argument and why.
class EUsageError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// Throws EUsageError. `args` excludes the program name.
TVprinterOptions ParseOptions(const std::vector<std::string>& args);

extern const char* const UsageText;

}  // namespace talven::vprinter
