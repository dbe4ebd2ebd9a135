#include "tools/vprinter/Options.h"

#include <algorithm>
#include <charconv>

namespace talven::vprinter {

const char* const UsageText =
    "usage: vprinter [--tcp NAME=PORT]... [--serial [NAME=]LINK] [--log FILE.jsonl]\n"
    "                [--ports FILE] [--jobs FOLDER] [--gap MS] [--paper 80|58]\n"
    "A virtual receipt printer. Each --tcp interface listens on 127.0.0.1:PORT (0 picks a\n"
    "free port; one connection is one job). --serial makes a pseudo-terminal and a symlink\n"
    "LINK to it (a job ends after --gap ms of silence, default 300). Every command\n"
    "received is logged as one line on standard output and, with --log, as JSON lines.\n"
    "--ports writes \"NAME PORT\" lines once every interface is ready; --jobs saves each\n"
    "job's bytes, and beside them a PNG image of what the job prints (one per cut) on\n"
    "80 mm paper (576 dots wide) or, with --paper 58, 58 mm (384 dots). SIGTERM or SIGINT\n"
    "stops it and removes LINK.\n";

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
    if (option != "--tcp" && option != "--serial" && option != "--log" && option != "--ports" &&
        option != "--jobs" && option != "--gap" && option != "--paper") {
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
    } else {  // --gap
      const auto ms = ParseNumber<unsigned>(value, 60000, argument);
      if (ms == 0) throw EUsageError(argument + ": the gap must be at least 1 ms");
      options.SerialGap = std::chrono::milliseconds(ms);
    }
  }
  if (!options.Help && options.Tcp.empty() && !options.Serial) {
    throw EUsageError("nothing to listen on: give --tcp or --serial");
  }
  return options;
}

}  // namespace talven::vprinter
