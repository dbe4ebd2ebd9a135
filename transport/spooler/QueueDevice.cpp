#include "transport/spooler/QueueDevice.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace talven {

namespace {

std::string Lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

bool StartsWithDigitsThen(std::string_view text, std::string_view prefix, bool colonAllowed) {
  if (!text.starts_with(prefix)) return false;
  std::string_view rest = text.substr(prefix.size());
  if (colonAllowed && rest.ends_with(':')) rest.remove_suffix(1);
  return !rest.empty() && std::all_of(rest.begin(), rest.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

}  // namespace

TQueueDevice QueueDeviceFromUri(std::string_view uri) {
  TQueueDevice device;
  const std::size_t colon = uri.find(':');
  const std::string scheme = Lower(uri.substr(0, colon));
  std::string_view rest = colon == std::string_view::npos ? std::string_view() : uri.substr(colon + 1);
  std::string_view authority;
  std::string_view tail;
  const bool hasAuthority = rest.starts_with("//");
  if (hasAuthority) {
    rest.remove_prefix(2);
    const std::size_t end = rest.find_first_of("/?#");
    authority = rest.substr(0, end);
    tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    // user:password@ is not for messages or logs.
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  }
  device.Description =
      hasAuthority ? scheme + "://" + std::string(authority) + std::string(tail) : std::string(uri);

  if (scheme == "usb") {
    device.Kind = TQueueDeviceKind::Usb;
  } else if (scheme == "parallel") {
    device.Kind = TQueueDeviceKind::Parallel;
  } else if (scheme == "serial") {
    device.Kind = TQueueDeviceKind::Serial;
  } else if (scheme == "socket") {
    std::string_view host = authority;
    std::string_view port;
    if (host.starts_with('[')) {
      const std::size_t close = host.find(']');
      if (close == std::string_view::npos) return {TQueueDeviceKind::Other, {}, 0, device.Description, {}};
      port = host.substr(close + 1);
      host = host.substr(1, close - 1);
      if (port.starts_with(':')) port.remove_prefix(1);
    } else if (const std::size_t portColon = host.rfind(':'); portColon != std::string_view::npos) {
      port = host.substr(portColon + 1);
      host = host.substr(0, portColon);
    }
    unsigned number = 9100;
    if (!port.empty()) {
      const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
      if (ec != std::errc() || end != port.data() + port.size() || number == 0 || number > 65535) number = 0;
    }
    if (host.empty() || number == 0) {
      device.Kind = TQueueDeviceKind::Other;
      return device;
    }
    device.Kind = TQueueDeviceKind::Network;
    device.Host = std::string(host);
    device.Port = static_cast<std::uint16_t>(number);
  } else {
    device.Kind = TQueueDeviceKind::Other;
  }
  return device;
}

TQueueDevice QueueDeviceFromPortName(std::string_view port) {
  if (port.find("://") != std::string_view::npos) return QueueDeviceFromUri(port);
  TQueueDevice device;
  device.Description = std::string(port);
  const std::string name = Lower(port);
  if (StartsWithDigitsThen(name, "usb", false) || StartsWithDigitsThen(name, "dot4_", false)) {
    device.Kind = TQueueDeviceKind::Usb;
  } else if (StartsWithDigitsThen(name, "lpt", true)) {
    device.Kind = TQueueDeviceKind::Parallel;
  } else if (StartsWithDigitsThen(name, "com", true)) {
    device.Kind = TQueueDeviceKind::Serial;
  } else if (name == "file:" || name == "nul:" || name == "portprompt:" || name == "xpsport:" ||
             name.starts_with("wsd-") || name.starts_with("lpr:")) {
    device.Kind = TQueueDeviceKind::Other;
  }
  return device;
}

const char* DeviceKindName(TQueueDeviceKind kind) {
  switch (kind) {
    case TQueueDeviceKind::Unknown: return "unknown";
    case TQueueDeviceKind::Network: return "network";
    case TQueueDeviceKind::Usb: return "USB";
    case TQueueDeviceKind::Parallel: return "parallel";
    case TQueueDeviceKind::Serial: return "serial";
    case TQueueDeviceKind::Other: return "other";
  }
  return "unknown";
}

}  // namespace talven
