// What both spooler benchmarks share: a private cupsd with one raw queue feeding a job
// receiver that stamps each job's arrival, and `lp -o raw` as the point of comparison.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/JobReceiver.h"
#include "tests/support/PrivateCupsd.h"

namespace talven::bench {

using TClock = std::chrono::steady_clock;

class TSpoolerBench {
 public:
  // Starts the scheduler and the receiver and adds queue `Queue`. Throws on failure.
  TSpoolerBench();

  const std::string Queue = "BENCH";

  // Waits until the n-th job (1-based, counted since start) has arrived; its arrival
  // time and bytes. Throws after 60 s.
  TClock::time_point WaitForJob(std::size_t n, std::vector<std::uint8_t>* bytes = nullptr);
  // Sends `file` with `lp -d Queue -o raw` (spawned from an argument vector); returns once
  // lp has exited. Throws when lp fails.
  void SendWithLp(const std::string& file) const;
  std::string WriteTempFile(const std::string& name, const std::vector<std::uint8_t>& bytes) const;

 private:
  test::TPrivateCupsd cupsd_;
  test::TJobReceiver receiver_;
  std::mutex mutex_;
  std::vector<TClock::time_point> arrivals_;
};

struct TFigures {
  double median_ms;
  double p10_ms;
  double p90_ms;
};
TFigures Summarise(std::vector<double> samples_ms);
double Ms(TClock::duration d);

}  // namespace talven::bench
