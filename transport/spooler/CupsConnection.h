// A connection to the CUPS scheduler that never blocks for long: every call on it
// returns within about the I/O timeout even when the scheduler is stopped mid-request.
// libcups' implicit connection waits minutes on a hung scheduler, so everything here
// goes through an explicit one.
//
// Thread contract: one thread at a time; libcups keeps its last error per thread, so
// read it on the thread that made the call.
#pragma once

#include <cups/cups.h>

#include <chrono>
#include <memory>
#include <string>

namespace talven {

struct TCupsTimeouts {
  std::chrono::milliseconds Connect{1000};
  // Bound of each read or write on the connection.
  std::chrono::milliseconds Io{2000};
};

class TCupsConnection {
 public:
  // The scheduler named by CUPS_SERVER / client.conf (cupsServer(), ippPort()).
  static std::unique_ptr<TCupsConnection> ToDefaultServer(const TCupsTimeouts& timeouts);
  // `host` may be a domain socket path. nullptr when the connection cannot be made;
  // `error` then holds the OS reason.
  static std::unique_ptr<TCupsConnection> To(const std::string& host, int port,
                                             const TCupsTimeouts& timeouts,
                                             std::string* error = nullptr);

  ~TCupsConnection();
  TCupsConnection(const TCupsConnection&) = delete;
  TCupsConnection& operator=(const TCupsConnection&) = delete;

  http_t* Get() const { return http_; }
  // True when the last failure on this connection was the I/O timeout.
  bool TimedOut() const;

 private:
  explicit TCupsConnection(http_t* http) : http_(http) {}
  http_t* http_;
};

}  // namespace talven
