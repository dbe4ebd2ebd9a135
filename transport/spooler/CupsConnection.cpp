#include "transport/spooler/CupsConnection.h"

#include <cerrno>
#include <cstring>

namespace talven {

namespace {

// Returning 0 makes libcups give up on the call instead of waiting another period.
int GiveUp(http_t*, void*) { return 0; }

}  // namespace

std::unique_ptr<TCupsConnection> TCupsConnection::ToDefaultServer(const TCupsTimeouts& timeouts) {
  return To(cupsServer(), ippPort(), timeouts);
}

std::unique_ptr<TCupsConnection> TCupsConnection::To(const std::string& host, int port,
                                                     const TCupsTimeouts& timeouts,
                                                     std::string* error) {
  int cancel = 0;
  errno = 0;
  http_t* http = httpConnect2(host.c_str(), port, nullptr, AF_UNSPEC, cupsEncryption(), 1,
                              static_cast<int>(timeouts.Connect.count()), &cancel);
  if (http == nullptr) {
    if (error != nullptr) *error = errno != 0 ? std::strerror(errno) : "cannot connect";
    return nullptr;
  }
  httpSetTimeout(http, static_cast<double>(timeouts.Io.count()) / 1000.0, GiveUp, nullptr);
  return std::unique_ptr<TCupsConnection>(new TCupsConnection(http));
}

TCupsConnection::~TCupsConnection() { httpClose(http_); }

bool TCupsConnection::TimedOut() const { return httpError(http_) == ETIMEDOUT; }

}  // namespace talven
