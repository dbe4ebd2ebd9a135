#pragma once
// A listening socket on 127.0.0.1, the only address the virtual printer and the tests'
// receivers ever serve: nothing outside this machine can send them a job.
#include <cstdint>

namespace talven {

struct TLoopbackListener {
  int Fd = -1;              // non-blocking, close-on-exec; the caller closes it
  std::uint16_t Port = 0;   // the port bound (the one asked for, or a free one for 0)
};

// Listens on 127.0.0.1:`port` (0 picks a free port). Throws std::system_error, naming
// the address, when the port cannot be had.
TLoopbackListener ListenOnLoopback(std::uint16_t port);

}  // namespace talven
