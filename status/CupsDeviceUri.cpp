#include "status/CupsDeviceUri.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>

#include "status/ReadingTarget.h"
#include "status/TcpPrinterLink.h"

namespace talven {

namespace {

constexpr std::uint16_t kIppPort = 631;
constexpr std::uint16_t kGetPrinterAttributes = 0x000B;
// IPP's tags.
constexpr std::uint8_t kOperationGroup = 0x01;
constexpr std::uint8_t kEndOfAttributes = 0x03;
constexpr std::uint8_t kUri = 0x45;
constexpr std::uint8_t kCharset = 0x47;
constexpr std::uint8_t kNaturalLanguage = 0x48;
constexpr std::uint8_t kKeyword = 0x44;
// A response far larger than one attribute's is not the scheduler's.
constexpr std::size_t kMostResponse = 256 * 1024;

std::string Lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

// A queue name as a URI path segment.
std::string PathSegment(std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string segment;
  for (const char c : name) {
    const auto b = static_cast<unsigned char>(c);
    if (std::isalnum(b) != 0 || c == '-' || c == '_' || c == '.' || c == '~') {
      segment += c;
    } else {
      segment += '%';
      segment += kHex[b >> 4];
      segment += kHex[b & 15];
    }
  }
  return segment;
}

std::string Unescaped(std::string_view text) {
  std::string plain;
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned value = 0;
    if (text[i] == '%' && i + 2 < text.size() &&
        std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16).ptr == text.data() + i + 3) {
      plain += static_cast<char>(value);
      i += 2;
    } else {
      plain += text[i];
    }
  }
  return plain;
}

void Put16(std::vector<std::uint8_t>& out, std::size_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

void Attribute(std::vector<std::uint8_t>& out, std::uint8_t tag, std::string_view name, std::string_view value) {
  out.push_back(tag);
  Put16(out, name.size());
  out.insert(out.end(), name.begin(), name.end());
  Put16(out, value.size());
  out.insert(out.end(), value.begin(), value.end());
}

std::string HostInUri(const std::string& host) { return host.find(':') != std::string::npos ? "[" + host + "]" : host; }

// The body of an HTTP response: after the header, de-chunked when it came in chunks.
std::optional<std::string> HttpBody(std::string_view response, std::string& why) {
  const std::size_t headerEnd = response.find("\r\n\r\n");
  if (!response.starts_with("HTTP/1.") || headerEnd == std::string_view::npos) {
    why = "no HTTP answer";
    return std::nullopt;
  }
  const std::string header = Lower(response.substr(0, headerEnd));
  const std::string_view status = response.substr(9, 3);
  if (status != "200") {
    why = "the scheduler answered HTTP " + std::string(status);
    return std::nullopt;
  }
  std::string_view body = response.substr(headerEnd + 4);
  if (header.find("\r\ntransfer-encoding: chunked") == std::string::npos) return std::string(body);
  std::string joined;
  for (;;) {
    const std::size_t lineEnd = body.find("\r\n");
    std::size_t size = 0;
    if (lineEnd == std::string_view::npos ||
        std::from_chars(body.data(), body.data() + lineEnd, size, 16).ec != std::errc() ||
        body.size() < lineEnd + 2 + size) {
      why = "an HTTP chunk cut short";
      return std::nullopt;
    }
    if (size == 0) return joined;
    joined.append(body.substr(lineEnd + 2, size));
    body.remove_prefix(std::min(body.size(), lineEnd + 2 + size + 2));
  }
}

}  // namespace

std::optional<TCupsQueueRef> CupsQueueOfPort(std::string_view port, std::string_view cupsServer) {
  TCupsQueueRef ref;
  if (Lower(port.substr(0, 5)) == "cups:") {
    ref.Queue = std::string(port.substr(5));
    if (ref.Queue.empty()) return std::nullopt;
    ref.Host = "localhost";
    if (!cupsServer.empty() && !cupsServer.starts_with('/') && !cupsServer.starts_with('~')) {
      if (const std::optional<THostPort> server = ParseHostPort(cupsServer)) {
        ref.Host = server->Host;
        // ParseHostPort's default is the raw printer port: a server without one is on IPP's.
        ref.Port = cupsServer.find(':') == std::string_view::npos || cupsServer.ends_with(']') ? kIppPort
                                                                                              : server->Port;
      }
    }
    return ref;
  }
  const std::string scheme = Lower(port.substr(0, port.find("://")));
  if ((scheme != "http" && scheme != "ipp") || port.find("://") == std::string_view::npos) return std::nullopt;
  std::string_view rest = port.substr(scheme.size() + 3);
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view authority = rest.substr(0, slash);
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view path = rest.substr(slash);
  path = path.substr(0, path.find_first_of("?#"));
  constexpr std::string_view kPrinters = "/printers/";
  if (!path.starts_with(kPrinters) || path.size() == kPrinters.size()) return std::nullopt;
  const std::optional<THostPort> server = ParseHostPort(authority);
  if (!server) return std::nullopt;
  ref.Host = server->Host;
  const bool portGiven = authority.find(':') != std::string_view::npos && !authority.ends_with(']');
  ref.Port = portGiven ? server->Port : kIppPort;
  ref.Queue = Unescaped(path.substr(kPrinters.size()));
  return ref;
}

std::vector<std::uint8_t> DeviceUriRequest(const TCupsQueueRef& queue) {
  const std::string resource = "/printers/" + PathSegment(queue.Queue);
  const std::string printerUri = "ipp://" + HostInUri(queue.Host) + ":" + std::to_string(queue.Port) + resource;
  std::vector<std::uint8_t> body{0x01, 0x01};  // IPP/1.1
  Put16(body, kGetPrinterAttributes);
  body.insert(body.end(), {0x00, 0x00, 0x00, 0x01});  // request id
  body.push_back(kOperationGroup);
  Attribute(body, kCharset, "attributes-charset", "utf-8");
  Attribute(body, kNaturalLanguage, "attributes-natural-language", "en");
  Attribute(body, kUri, "printer-uri", printerUri);
  Attribute(body, kKeyword, "requested-attributes", "device-uri");
  body.push_back(kEndOfAttributes);
  const std::string header = "POST " + resource + " HTTP/1.1\r\nHost: " + HostInUri(queue.Host) + ":" +
                             std::to_string(queue.Port) +
                             "\r\nContent-Type: application/ipp\r\nContent-Length: " + std::to_string(body.size()) +
                             "\r\nConnection: close\r\n\r\n";
  std::vector<std::uint8_t> request(header.begin(), header.end());
  request.insert(request.end(), body.begin(), body.end());
  return request;
}

std::optional<std::string> DeviceUriFromResponse(std::span<const std::uint8_t> response, std::string& why) {
  const std::optional<std::string> body =
      HttpBody(std::string_view(reinterpret_cast<const char*>(response.data()), response.size()), why);
  if (!body) return std::nullopt;
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>((*body)[i]); };
  if (body->size() < 9) {
    why = "an IPP answer cut short";
    return std::nullopt;
  }
  const unsigned status = (byte(2) << 8) | byte(3);
  if (status > 0x00FF) {
    char code[8];
    std::snprintf(code, sizeof code, "0x%04X", status);
    why = std::string("the scheduler refused: IPP status ") + code + (status == 0x0406 ? " (no such queue)" : "");
    return std::nullopt;
  }
  std::size_t at = 8;
  std::string name;
  while (at < body->size()) {
    const std::uint8_t tag = byte(at++);
    if (tag == kEndOfAttributes) break;
    if (tag < 0x10) continue;  // the start of an attribute group
    if (at + 2 > body->size()) break;
    const std::size_t nameLength = (byte(at) << 8) | byte(at + 1);
    at += 2;
    if (at + nameLength + 2 > body->size()) break;
    // An attribute's further values come without a name.
    if (nameLength > 0) name = body->substr(at, nameLength);
    at += nameLength;
    const std::size_t valueLength = (byte(at) << 8) | byte(at + 1);
    at += 2;
    if (at + valueLength > body->size()) break;
    if (name == "device-uri" && tag == kUri) return body->substr(at, valueLength);
    at += valueLength;
  }
  why = "the scheduler gives no device URI for the queue";
  return std::nullopt;
}

std::optional<std::string> AskCupsDeviceUri(const TCupsQueueRef& queue, std::chrono::milliseconds timeout,
                                            const TStopCheck& stop, std::string& why, bool& unreachable) {
  unreachable = true;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  TTcpConnectError error;
  const auto link = TTcpPrinterLink::Connect(queue.Host, queue.Port, timeout, stop, error);
  const std::string server = HostInUri(queue.Host) + ":" + std::to_string(queue.Port);
  if (!link) {
    why = error.Failure == TConnectFailure::Stopped ? "stopped" : "cannot reach the print server " + server + ": " + error.Text;
    return std::nullopt;
  }
  if (!link->Send(DeviceUriRequest(queue))) {
    why = "the print server " + server + " took no request";
    return std::nullopt;
  }
  std::vector<std::uint8_t> response;
  for (;;) {
    const TLinkRead read = link->Receive(response, deadline, stop);
    if (read == TLinkRead::Closed) break;
    if (read == TLinkRead::Stopped) {
      why = "stopped";
      return std::nullopt;
    }
    if (read == TLinkRead::TimedOut || response.size() > kMostResponse) {
      why = "no whole answer from the print server " + server + " within " + std::to_string(timeout.count()) +
            " ms (" + std::to_string(response.size()) + " bytes)";
      return std::nullopt;
    }
  }
  unreachable = false;
  return DeviceUriFromResponse(response, why);
}

}  // namespace talven
