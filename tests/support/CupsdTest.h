// TCupsdTest: a GoogleTest fixture for end-to-end spooler tests. Each test gets its own
// private scheduler (Cupsd) and a running job receiver (Receiver); AddQueue joins them
// with a raw queue. Skips the test where no scheduler can run: a derived SetUp that calls
// this one should return at once when IsSkipped().
#pragma once

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/JobReceiver.h"
#include "tests/support/PrivateCupsd.h"

namespace talven::test {

class TCupsdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TALVEN_SKIP_WITHOUT_CUPSD();
    Cupsd.Start();
    Receiver.Start();
  }
  void TearDown() override {
    Receiver.Stop();
    Cupsd.Stop();
  }

  // A new receiver port and a raw queue `name` feeding it; returns the port.
  std::uint16_t AddQueue(const std::string& name) {
    const std::uint16_t port = Receiver.Listen();
    Cupsd.AddRawQueue(name, port);
    return port;
  }

  TPrivateCupsd Cupsd;
  TJobReceiver Receiver;
};

}  // namespace talven::test
