// A connection whose every call, the connect first, runs on a thread of its own and is
// waited for at most a bound. A server that hangs (a stopped machine, a dead network)
// answers neither the call nor a cancel, so a call past its bound is abandoned with its
// thread and its connection: the caller gets ELineError (TimedOut) at once, and every
// later call of this link fails the same way, so the next try makes a new connection.
// The abandoned thread ends the connection itself (rolling back what it left open) when
// the driver gives the call back, if ever; a transaction whose commit was abandoned may
// still commit then, which is why everything sent is keyed so that a repeat is known.
//
// Thread contract: the link is used from one thread at a time (the sender's, or
// talven-cli's main thread). The driver is shared with the call thread, which may
// outlive the link. Destroying a link that answers waits up to 300 ms for its connection
// to close, so that a program ending right after never closes it under the libraries'
// own clean-up.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "line/LineLink.h"

namespace talven {

// Connects within `bound`; throws ELineError (TimedOut when the bound passed).
std::unique_ptr<TLineLink> ConnectBounded(std::shared_ptr<TLineDriver> driver, std::string connectionString,
                                          std::chrono::milliseconds bound);

}  // namespace talven
