#include "tools/vprinter/Options.h"

#include "tools/vprinter/printer/BaudRate.h"

#include <algorithm>
#include <charconv>
#include <iterator>

namespace talven::vprinter {

const char* const UsageText =
    "usage: vprinter [--tcp NAME=PORT]... [--serial [NAME=]LINK] [--log FILE.jsonl]\n"
    "                [--ports FILE] [--jobs FOLDER] [--gap MS] [--paper 80|58]\n"
    "                [--state STATE] [--drawer open|closed] [--fault FAULT]\n"
    "                [--model TEXT] [--maker TEXT] [--serial-number TEXT] [--firmware TEXT]\n"
    "                [--restart-time TIME] [--nv FILE] [--baud RATE] [--pace]\n"
    "A virtual receipt printer. Each --tcp interface listens on 127.0.0.1:PORT (0 picks a\n"
    "free port; one connection is one job). --serial makes a pseudo-terminal and a symlink\n"
    "LINK to it (a job ends after --gap ms of silence, default 300). Every command\n"
    "received is logged as one line on standard output and, with --log, as JSON lines.\n"
    "--ports writes \"NAME PORT\" lines once every interface is ready; --jobs saves each\n"
    "job's bytes, and beside them a PNG image of what the job prints (one per cut) on\n"
    "80 mm paper (576 dots wide) or, with --paper 58, 58 mm (384 dots), drawn on a thread\n"
    "of its own while the printer answers. --nv FILE keeps the images stored in the\n"
    "printer's NV memory (logos) in FILE between runs (with --jobs). SIGTERM or SIGINT\n"
    "stops it and removes LINK.\n"
    "\n"
    "It answers on the serial line and on each connection: real-time status (DLE EOT n)\n"
    "at once in any state, GS r n and printer ID (GS I n) in turn after the data before\n"
    "them, and the automatic status (GS a n) at once and at every change of state. Each\n"
    "question and answer is a line of the log.\n"
    "  --state STATE   ready (default), near-end, paper-out, cover-open, cutter-error or\n"
    "                  offline. Unless ready or near-end, print data is held in a 4096-byte\n"
    "                  receive buffer and printed once ready; when it is full the printer\n"
    "                  stops reading and the sender waits.\n"
    "  --drawer        the cash drawer, closed (default) or open (pin 3 high).\n"
    "  --fault FAULT   none (default); silent: no answers at all; garbled: every answer\n"
    "                  byte inverted, so no answer keeps its fixed bits; partial-id:\n"
    "                  identity blocks without their terminating 00.\n"
    "  --model, --maker, --serial-number, --firmware  what GS I reports (1 to 40\n"
    "                  printable ASCII characters; defaults TV-80, TALVEN, TV8024A00917,\n"
    "                  2.06.1).\n"
    "  --restart-time  how long a restart keeps it silent and reading nothing: MS, or\n"
    "                  with a unit, 500ms or 2s (default 2s, at most 600s). Meanwhile\n"
    "                  its TCP connections are dropped and new ones refused.\n"
    "  --baud RATE     the serial interface's rate (default 19200, the factory's). Bytes\n"
    "                  the line carries at another rate (the rate its opener set on the\n"
    "                  pseudo-terminal) arrive as FF each, and its answers go back so;\n"
    "                  the log says \"line at R1 baud, printer at R2\".\n"
    "  --pace          reads the serial line no faster than its rate carries bytes (ten\n"
    "                  bits a byte), as a real line does; without it, at once.\n"
    "The restart command and a firmware download that passes the checks restart it. The\n"
    "new firmware's version is the text in the file's 16 bytes at offset 8 (printable\n"
    "ASCII, padded with 00 bytes), or else CRC- and the file's CRC-32 in hex.\n"
    "While it runs, lines on standard input change it: state STATE, drawer open|closed,\n"
    "fault FAULT, baud RATE.\n";

bool IsInterfaceName(const std::string& name) {
  if (name.empty() || name.size() > 32) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '_' || c == '.';
  });
}

namespace {

template <typename T>
T ParseNumber(const std::string& text, T max, const std::string& what) {
  T value{};
  const char* end = text.data() + text.size();
  const auto [p, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || p != end || value > max) {
    throw EUsageError(what + ": \"" + text + "\" is not a number from 0 to " + std::to_string(max));
  }
  return value;
}

// "2000", "2000ms" or "2s"; at most ten minutes.
std::chrono::milliseconds ParseDuration(const std::string& text, const std::string& argument) {
  std::string digits = text;
  unsigned scale = 1;
  if (text.ends_with("ms")) {
    digits = text.substr(0, text.size() - 2);
  } else if (text.ends_with("s")) {
    digits = text.substr(0, text.size() - 1);
    scale = 1000;
  }
  const unsigned limit = 600000 / scale;
  unsigned value{};
  const char* end = digits.data() + digits.size();
  const auto [p, ec] = std::from_chars(digits.data(), end, value);
  if (digits.empty() || ec != std::errc() || p != end || value > limit) {
    throw EUsageError(argument + ": expected a time from 0 to 600s, as MS, 500ms or 2s");
  }
  return std::chrono::milliseconds(std::uint64_t{value} * scale);
}

void CheckName(const std::string& name, const std::string& argument) {
  if (!IsInterfaceName(name)) {
    throw EUsageError(argument + ": interface name \"" + name +
                      "\" must be 1 to 32 letters, digits, '-', '_' or '.'");
  }
}

}  // namespace

TVprinterOptions ParseOptions(const std::vector<std::string>& args) {
  TVprinterOptions options;
  std::vector<std::string> names;
  auto claimName = [&names](const std::string& name, const std::string& argument) {
    CheckName(name, argument);
    if (std::find(names.begin(), names.end(), name) != names.end()) {
      throw EUsageError(argument + ": interface name \"" + name + "\" is used twice");
    }
    names.push_back(name);
  };

  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& option = args[i];
    if (option == "-h" || option == "--help") {
      options.Help = true;
      continue;
    }
    if (option == "--pace") {
      options.Pace = true;
      continue;
    }
    static const char* const kOptions[] = {
        "--tcp",    "--serial", "--log",   "--ports", "--jobs",          "--gap",      "--paper",        "--state",
        "--drawer", "--fault",  "--model", "--maker", "--serial-number", "--firmware", "--restart-time", "--nv",
        "--baud"};
    if (std::find(std::begin(kOptions), std::end(kOptions), option) == std::end(kOptions)) {
      throw EUsageError("unknown argument \"" + option + "\"");
    }
    if (i + 1 >= args.size() || args[i + 1].empty()) {
      throw EUsageError(option + " needs a value");
    }
    const std::string& value = args[++i];
    const std::string argument = option + " " + value;

    if (option == "--tcp") {
      const auto equals = value.find('=');
      if (equals == std::string::npos) throw EUsageError(argument + ": expected NAME=PORT");
      TTcpInterface tcp;
      tcp.Name = value.substr(0, equals);
      claimName(tcp.Name, argument);
      tcp.Port = ParseNumber<std::uint16_t>(value.substr(equals + 1), 65535, argument);
      options.Tcp.push_back(tcp);
    } else if (option == "--serial") {
      if (options.Serial) throw EUsageError(argument + ": only one serial interface");
      TSerialInterface serial;
      // A name is only taken from a prefix without '/', so a link path may hold '='.
      const auto equals = value.find('=');
      if (equals != std::string::npos && value.find('/') > equals) {
        serial.Name = value.substr(0, equals);
        serial.Link = value.substr(equals + 1);
      } else {
        serial.Link = value;
      }
      if (serial.Link.empty()) throw EUsageError(argument + ": the link path is empty");
      claimName(serial.Name, argument);
      options.Serial = serial;
    } else if (option == "--log") {
      options.JsonLog = value;
    } else if (option == "--ports") {
      options.PortsFile = value;
    } else if (option == "--jobs") {
      options.JobsFolder = value;
    } else if (option == "--paper") {
      if (value != "80" && value != "58") throw EUsageError(argument + ": the paper is 80 or 58 (mm)");
      options.PaperMm = value == "80" ? 80 : 58;
    } else if (option == "--gap") {
      const auto ms = ParseNumber<unsigned>(value, 60000, argument);
      if (ms == 0) throw EUsageError(argument + ": the gap must be at least 1 ms");
      options.SerialGap = std::chrono::milliseconds(ms);
    } else if (option == "--state") {
      const auto condition = ParseCondition(value);
      if (!condition) throw EUsageError(argument + ": expected " + ConditionNames);
      options.State.Condition = *condition;
    } else if (option == "--drawer") {
      if (value != "open" && value != "closed") throw EUsageError(argument + ": expected open|closed");
      options.State.DrawerOpen = value == "open";
    } else if (option == "--fault") {
      const auto fault = ParseFault(value);
      if (!fault) throw EUsageError(argument + ": expected " + FaultNames);
      options.Fault = *fault;
    } else if (option == "--restart-time") {
      options.RestartTime = ParseDuration(value, argument);
    } else if (option == "--nv") {
      options.NvFile = value;
    } else if (option == "--baud") {
      const auto rate = ParseBaudRate(value);
      if (!rate) throw EUsageError(argument + ": expected one of " + BaudRateNames);
      options.Baud = *rate;
    } else {
      if (!IsIdentityText(value)) {
        throw EUsageError(argument + ": expected 1 to 40 printable ASCII characters");
      }
      TPrinterIdentity& id = options.Identity;
      (option == "--model" ? id.Model : option == "--maker" ? id.Maker
                                      : option == "--serial-number" ? id.SerialNumber
                                                                    : id.Firmware) = value;
    }
  }
  if (!options.Help && options.Tcp.empty() && !options.Serial) {
    throw EUsageError("nothing to listen on: give --tcp or --serial");
  }
  if (!options.NvFile.empty() && options.JobsFolder.empty()) {
    throw EUsageError("--nv " + options.NvFile.string() + ": needs --jobs, where the jobs are drawn");
  }
  return options;
}

}  // namespace talven::vprinter
