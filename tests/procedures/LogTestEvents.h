// Deliveries for the station log's tests and their writer programs: a serial transfer's
// start line (not final) or end line (final), numbered, on a named port.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "procedures/JobEvents.h"

namespace talven::test {

inline TJobEvent SerialEvent(const std::string& port, std::uint64_t job, bool final) {
  TJobEvent e;
  e.Time = std::chrono::system_clock::now();
  e.Action = job;
  e.Job = job;
  e.Stage = final ? TJobStage::Ended : TJobStage::HandedOver;
  e.Outcome = final ? TJobOutcome::AllWritten : TJobOutcome::None;
  e.Button = "btnCOMTest";
  e.Interface = "serial";
  e.Port = port;
  e.BaudRate = 19200;
  e.JobName = "串口打印";
  e.Bytes = final ? 70000 : 0;
  e.Total = 70000;
  e.Sha256 = std::string(64, 'c');
  return e;
}

}  // namespace talven::test
