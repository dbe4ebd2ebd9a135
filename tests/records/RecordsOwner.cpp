// A program that owns the unit it opens, as the window does, and is killed with it open:
// it opens the records in FOLDER, reads the unit SERIAL on the identity path, records one
// step, says "ready" and waits to be killed.
//
//   records_owner FOLDER SERIAL
#include <chrono>
#include <cstdio>
#include <thread>

#include "records/UnitRecords.h"
#include "transport/serial/QueueNotifyChannel.h"

int main(int argc, char** argv) {
  using namespace talven;
  if (argc != 3) return 2;
  TQueueNotifyChannel channel;
  TUnitRecords records(RecordsSettings(argv[1], {"owner-" + std::to_string(std::time(nullptr)), "", "owner", true}),
                       channel, {}, {});
  TStatusReading reading;
  reading.Outcome = TReadingOutcome::Answered;
  reading.StateKnown = true;
  reading.Target.Port = "ttyUSB0";
  reading.Identity.SerialNumber = argv[2];
  records.AddReading({std::chrono::system_clock::now(), 1, "btnReadStatus", true, reading, "{}", "", 0});
  TJobEvent printed;
  printed.Time = std::chrono::system_clock::now();
  printed.Action = 2;
  printed.Job = 1;
  printed.Button = "btnLPTTest";
  printed.Interface = "parallel";
  printed.Queue = "2-parallel";
  printed.JobName = "并口打印";
  printed.Stage = TJobStage::Ended;
  printed.Outcome = TJobOutcome::Completed;
  records.AddStep({printed});
  if (!records.WaitUntilWritten(std::chrono::seconds(30))) return 1;
  std::puts("ready");
  std::fflush(stdout);
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
