// A program that appends to a station log beside another one, as the window and
// talven-cli do: station_log_writer FOLDER PORT COUNT ROTATE_AT
// writes COUNT start lines for PORT (jobs 1..COUNT) in small batches, waiting for each,
// so that its batches and rotations interleave with the other program's. Exit status 0
// when every line was written.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/Utf8Path.h"
#include "procedures/StationLog.h"
#include "tests/procedures/LogTestEvents.h"
#include "transport/serial/QueueNotifyChannel.h"

int main(int argc, char** argv) {
  using namespace talven;
  if (argc != 5) {
    std::fprintf(stderr, "usage: station_log_writer FOLDER PORT COUNT ROTATE_AT\n");
    return 2;
  }
  const std::string port = argv[2];
  const auto count = std::strtoull(argv[3], nullptr, 10);
  TQueueNotifyChannel channel;
  TStationLog log({.Folder = PathFromUtf8(argv[1]), .Run = TStationLog::NewRunName(),
                   .RotateAt = std::strtoull(argv[4], nullptr, 10)},
                  channel, [](const TLogHealth& health) {
                    std::fprintf(stderr, "station log: %s\n", health.Ok ? "ok" : health.Reason.c_str());
                  });
  constexpr unsigned long long kBatch = 10;
  for (unsigned long long job = 1; job <= count; ++job) {
    log.OnJobEvent(test::SerialEvent(port, job, false));
    if (job % kBatch == 0 && !log.WaitUntilWritten(std::chrono::seconds(60))) {
      channel.Drain();
      std::fprintf(stderr, "line %llu not written\n", job);
      return 1;
    }
  }
  const std::size_t unwritten = log.Close(std::chrono::seconds(60));
  channel.Drain();
  if (unwritten != 0) std::fprintf(stderr, "%zu lines not written\n", unwritten);
  return unwritten == 0 ? 0 : 1;
}
