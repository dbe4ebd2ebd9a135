#include "transport/spooler/WindowsPrinterDevice.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace talven {

namespace {

constexpr std::uint32_t kRawProtocol = 1;

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

std::string_view WithoutBackslashes(std::string_view name) {
  while (name.starts_with('\\')) name.remove_prefix(1);
  return name;
}

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

// A host name or IPv4 address as the LPR port monitor takes it; one letter is a drive.
bool LooksLikeHost(std::string_view host) {
  return host.size() >= 2 && std::all_of(host.begin(), host.end(), [](unsigned char c) {
           return std::isalnum(c) != 0 || c == '.' || c == '-' || c == '_';
         });
}

// "host:queue", the LPR port monitor's names. Wine's "CUPS:queue" ports are its own and
// are followed to the scheduler elsewhere.
std::optional<std::pair<std::string_view, std::string_view>> LprPort(std::string_view port) {
  const std::size_t colon = port.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view host = port.substr(0, colon);
  const std::string_view queue = port.substr(colon + 1);
  if (!LooksLikeHost(host) || SameName(host, "CUPS") || queue.empty() ||
      queue.find_first_of("\\/:") != std::string_view::npos) {
    return std::nullopt;
  }
  return std::pair{host, queue};
}

}  // namespace

std::string PrintServerOf(const TWindowsPrinterNames& names) {
  std::string_view server = names.Server;
  if (server.empty() && names.Printer.starts_with("\\\\")) {
    const std::string_view printer = WithoutBackslashes(names.Printer);
    server = printer.substr(0, printer.find('\\'));
  }
  server = WithoutBackslashes(server);
  if (server.empty() || (!names.LocalComputer.empty() && SameName(server, WithoutBackslashes(names.LocalComputer)))) {
    return {};
  }
  return "\\\\" + std::string(server);
}

TQueueDevice QueueDeviceOfWindowsPrinter(const TWindowsPrinterNames& names, const TStandardTcpIpLookup& standardPort) {
  // A printer pool lists its ports with commas: the first stands for them all.
  const std::string port(Trimmed(std::string_view(names.Port).substr(0, names.Port.find(','))));

  if (const std::string server = PrintServerOf(names); !server.empty()) {
    TQueueDevice device;
    device.Description = "print server " + server + (port.empty() ? std::string() : " (port " + port + ")");
    device.Error = names.Printer + " is a connection to a printer shared by print server " + server +
                   ": its address is in the server's port settings, which cannot be read from this station";
    return device;
  }

  TQueueDevice device = QueueDeviceFromPortName(port);
  if (device.Kind != TQueueDeviceKind::Unknown) return device;
  if (port.empty()) {
    device.Error = "the printer names no port";
    return device;
  }
  if (port.starts_with("\\\\")) {
    device.Kind = TQueueDeviceKind::Other;
    device.Error = "port " + port + " prints to a printer shared by another computer";
    return device;
  }
  if (port.size() > 2 && std::isalpha(static_cast<unsigned char>(port[0])) != 0 && port[1] == ':' &&
      (port[2] == '\\' || port[2] == '/')) {
    device.Kind = TQueueDeviceKind::Other;
    device.Error = "port " + port + " prints to a file";
    return device;
  }
  if (const std::optional<TStandardTcpIpPort> settings = standardPort ? standardPort(port) : std::nullopt) {
    if (settings->Protocol != kRawProtocol) {
      device.Kind = TQueueDeviceKind::Other;
      device.Error = "port " + port + " prints by LPR, not to the printer's raw port";
    } else if (settings->Host.empty() || settings->PortNumber == 0 || settings->PortNumber > 65535) {
      device.Error = "port " + port + " names no printer address";
    } else {
      device.Kind = TQueueDeviceKind::Network;
      device.Host = settings->Host;
      device.Port = static_cast<std::uint16_t>(settings->PortNumber);
    }
    return device;
  }
  if (const auto lpr = LprPort(port)) {
    device.Kind = TQueueDeviceKind::Other;
    device.Error = "port " + port + " is an LPR port (queue " + std::string(lpr->second) + " of " +
                   std::string(lpr->first) + "), not the printer's raw port";
    return device;
  }
  device.Error = "port " + port + " is not a Standard TCP/IP port";
  return device;
}

}  // namespace talven
