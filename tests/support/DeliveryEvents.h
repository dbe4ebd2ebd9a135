// Deliveries as the events describe them, for the tests of what the status line and the
// station log make of them: a parallel print test's job and a serial print test's
// transfer, at any stage.
#pragma once

#include <cstdint>

#include "procedures/JobEvents.h"

namespace talven::test {

inline TJobEvent Spooled(TJobStage stage, TJobOutcome outcome) {
  TJobEvent e;
  e.Action = 1;
  e.Job = 1;
  e.Stage = stage;
  e.Outcome = outcome;
  e.Interface = "parallel";
  e.Queue = "q2-parallel";
  e.JobName = "并口打印";
  e.Bytes = 3005;
  e.Total = 3005;
  e.JobId = 12;
  return e;
}

inline TJobEvent Serial(TJobStage stage, TJobOutcome outcome, std::uint64_t bytes) {
  TJobEvent e;
  e.Action = 1;
  e.Job = 1;
  e.Stage = stage;
  e.Outcome = outcome;
  e.Interface = "serial";
  e.Port = "ttyUSB0";
  e.BaudRate = 19200;
  e.JobName = "串口打印";
  e.Bytes = bytes;
  e.Total = 70000;
  e.BytesPerSecond = 1919.6;
  return e;
}

}  // namespace talven::test
