// A program whose writes to the station log are cut short, as on a full disk: a soft
// file-size limit (SIGXFSZ ignored, so a write past it fails with EFBIG, and one that
// crosses it is cut short) stands in for the disk, then is lifted as space would be freed.
//   cut_short_writer FOLDER LIMIT COUNT
// Writes COUNT start lines (jobs 1..COUNT) under the limit, expects the trouble to be
// reported and the lines kept, lifts the limit, writes one end line (job COUNT+1) and
// expects everything written and the log reported working again. Prints what it heard;
// exit status 0 when all went so.
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "procedures/StationLog.h"
#include "tests/procedures/LogTestEvents.h"
#include "transport/serial/QueueNotifyChannel.h"

int main(int argc, char** argv) {
  using namespace talven;
  using namespace std::chrono_literals;
  if (argc != 4) {
    std::fprintf(stderr, "usage: cut_short_writer FOLDER LIMIT COUNT\n");
    return 2;
  }
  const auto count = std::strtoull(argv[3], nullptr, 10);
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{};
  getrlimit(RLIMIT_FSIZE, &limit);
  const rlim_t hard = limit.rlim_max;
  limit.rlim_cur = std::strtoull(argv[2], nullptr, 10);
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;

  TQueueNotifyChannel channel;
  std::vector<TLogHealth> heard;
  // Tried again only when a line comes: the limit is lifted first.
  TStationLog log({.Folder = argv[1], .Run = "cut-short", .RetryAfter = 1h}, channel, [&heard](const TLogHealth& h) {
    std::printf("health: %s waiting %zu: %s\n", h.Ok ? "ok" : "trouble", h.Waiting, h.Reason.c_str());
    std::fflush(stdout);
    heard.push_back(h);
  });
  for (unsigned long long job = 1; job <= count; ++job) log.OnJobEvent(test::SerialEvent("ttyS9", job, false));
  if (!channel.RunUntil([&] { return !heard.empty(); }, 60s) || heard[0].Ok) return 3;
  if (log.WaitUntilWritten(60s)) return 4;  // the lines past the limit wait

  limit.rlim_cur = hard;
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
  log.OnJobEvent(test::SerialEvent("ttyS9", count + 1, true));
  if (!log.WaitUntilWritten(60s)) return 5;
  if (!channel.RunUntil([&] { return heard.size() == 2; }, 60s) || !heard[1].Ok) return 6;
  return log.Close(60s) == 0 ? 0 : 7;
}
