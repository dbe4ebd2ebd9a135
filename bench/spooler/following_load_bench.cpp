// How hard following jobs presses on the spooler: requests per second that reach a real
// scheduler while 1, 20 and 200 jobs wait in a stopped queue (the continuous cutter test
// behind a printer that is off), counted in the scheduler's own access log. The goal is a
// figure flat in the number of jobs. Following each job on its own, as before, asked
// twice a second per job: 200 jobs made 400 requests a second.
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "procedures/JobFollower.h"
#include "tests/support/JobReceiver.h"
#include "tests/support/PrivateCupsd.h"
#include "transport/serial/QueueNotifyChannel.h"
#include "transport/spooler/CupsSpooler.h"
#include "transport/spooler/RawJob.h"

namespace {

using namespace std::chrono_literals;

struct TIgnore final : talven::TJobEventSink {
  void OnJobEvent(const talven::TJobEvent&) override {}
};

}  // namespace

int main() try {
  using namespace talven;
  test::TPrivateCupsd cupsd;
  cupsd.Start();
  test::TJobReceiver receiver;
  receiver.Start();
  cupsd.AddRawQueue("CUTTER", receiver.Listen());
  cupsd.PauseQueue("CUTTER");
  TCupsSpooler spooler;
  const std::uint8_t cut[] = {0x1B, 0x69};
  std::vector<TJobEvent> jobs;
  for (int i = 0; i < 200; ++i) {
    const TRawJobResult result = RunBufferJob(spooler, std::string("CUTTER"), "Cutter_Continuous", cut);
    if (!result.Delivered()) throw std::runtime_error("a job was not handed over");
    TJobEvent sent;
    sent.Queue = "CUTTER";
    sent.JobId = result.JobId;
    sent.Stage = TJobStage::Sent;
    jobs.push_back(sent);
  }
  const auto seconds = 5s;
  std::printf("following jobs in a stopped queue for %lld s, one look each 500 ms\n",
              static_cast<long long>(seconds.count()));
  std::printf("%8s %16s %16s %16s\n", "jobs", "requests/s", "Get-Jobs/s", "per-job before");
  for (const std::size_t count : {1u, 20u, 200u}) {
    TQueueNotifyChannel channel;
    TIgnore events;
    const std::size_t jobsBefore = cupsd.RequestsLogged("Get-Jobs");
    const std::size_t printerBefore = cupsd.RequestsLogged("Get-Printer-Attributes");
    {
      TJobFollower follower(spooler, channel, events, {10min, 500ms});
      for (std::size_t i = 0; i < count; ++i) follower.Follow(jobs[i]);
      channel.RunFor(seconds);
    }
    // The scheduler writes its log as it answers; give the last line a moment.
    std::this_thread::sleep_for(200ms);
    const double getJobs = static_cast<double>(cupsd.RequestsLogged("Get-Jobs") - jobsBefore);
    const double printer = static_cast<double>(cupsd.RequestsLogged("Get-Printer-Attributes") - printerBefore);
    const double span = static_cast<double>(seconds.count());
    std::printf("%8zu %16.1f %16.1f %16.1f\n", count, (getJobs + printer) / span, getJobs / span,
                2.0 * static_cast<double>(count));
  }
  cupsd.PauseQueue("CUTTER", false);
  return 0;
} catch (const std::exception& error) {
  std::fprintf(stderr, "following_load_bench: %s\n", error.what());
  return 1;
}
