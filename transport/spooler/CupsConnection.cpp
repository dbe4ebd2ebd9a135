#include "transport/spooler/CupsConnection.h"

#include <cerrno>
#include <string>

namespace talven {

namespace {

// Returning 0 makes libcups give up on the call instead of waiting another period.
int GiveUp(http_t*, void*) { return 0; }

// A local scheduler's socket by its path, a remote one by host and port.
std::string ServerName(const std::string& host, int port) {
  return host.starts_with('/') ? host : host + ":" + std::to_string(port);
}

}  // namespace

std::unique_ptr<TCupsConnection> TCupsConnection::ToDefaultServer(const TCupsTimeouts& timeouts) {
  return To(cupsServer(), ippPort(), timeouts);
}

std::unique_ptr<TCupsConnection> TCupsConnection::To(const std::string& host, int port,
                                                     const TCupsTimeouts& timeouts,
                                                     std::string* error) {
  int cancel = 0;
  // Made first (no time given: not connected yet) and connected here, so that a failed
  // connection can still be asked why; a failed httpConnect2 has closed it already, and
  // its clean-up leaves errno at "Bad file descriptor".
  http_t* http = httpConnect2(host.c_str(), port, nullptr, AF_UNSPEC, cupsEncryption(), 1, 0, &cancel);
  if (http == nullptr) {
    if (error != nullptr) *error = "cannot resolve " + ServerName(host, port);
    return nullptr;
  }
  if (httpReconnect2(http, static_cast<int>(timeouts.Connect.count()), &cancel) != 0) {
    // libcups reports a refused or missing address as "Host is down": said here as what
    // it means for a station.
    if (error != nullptr) {
      *error = httpError(http) == ETIMEDOUT ? "no answer from " + ServerName(host, port) + " in time"
                                            : "no print scheduler at " + ServerName(host, port);
    }
    httpClose(http);
    return nullptr;
  }
  httpSetTimeout(http, static_cast<double>(timeouts.Io.count()) / 1000.0, GiveUp, nullptr);
  return std::unique_ptr<TCupsConnection>(new TCupsConnection(http));
}

TCupsConnection::~TCupsConnection() { httpClose(http_); }

bool TCupsConnection::TimedOut() const { return httpError(http_) == ETIMEDOUT; }

}  // namespace talven
