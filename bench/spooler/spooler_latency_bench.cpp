// Latency of one 2-byte job (a printer command) from the call until the bytes reach the
// printer, through libcups, against `lp -o raw` of the same bytes. Goal: faster than lp.
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "bench/spooler/SpoolerBench.h"
#include "transport/spooler/CupsSpooler.h"
#include "transport/spooler/RawJob.h"

int main(int argc, char** argv) {
  using namespace talven;
  using namespace talven::bench;
  const int runs = argc > 1 ? std::atoi(argv[1]) : 30;
  try {
    TSpoolerBench bench;
    TCupsSpooler spooler;
    const std::vector<std::uint8_t> command = {0x1B, 0x40};
    const std::string file = bench.WriteTempFile("command.bin", command);
    std::vector<double> ours;
    std::vector<double> lp;
    std::vector<double> handOver;
    std::size_t jobs = 0;
    // Alternate the two so that load from other work hits both alike; the first pair
    // warms up caches and is not counted.
    for (int i = 0; i <= runs; ++i) {
      auto start = TClock::now();
      if (SendBufferToPrint(spooler, bench.Queue, "Feed_Test", command.data(), 2) != 2) {
        std::fprintf(stderr, "SendBufferToPrint failed: %s\n", spooler.LastError().Message.c_str());
        return 1;
      }
      if (i > 0) handOver.push_back(Ms(TClock::now() - start));
      std::vector<std::uint8_t> got;
      auto arrived = bench.WaitForJob(++jobs, &got);
      if (got != command) {
        std::fprintf(stderr, "wrong bytes arrived\n");
        return 1;
      }
      if (i > 0) ours.push_back(Ms(arrived - start));

      start = TClock::now();
      bench.SendWithLp(file);
      arrived = bench.WaitForJob(++jobs, &got);
      if (got != command) {
        std::fprintf(stderr, "wrong bytes arrived through lp\n");
        return 1;
      }
      if (i > 0) lp.push_back(Ms(arrived - start));
    }
    const TFigures a = Summarise(ours);
    const TFigures b = Summarise(lp);
    std::printf("2-byte job, call to arrival, %d runs each (ms: median [p10, p90])\n", runs);
    std::printf("  SendBufferToPrint (libcups): %7.2f [%7.2f, %7.2f]\n", a.median_ms, a.p10_ms, a.p90_ms);
    const TFigures c = Summarise(handOver);
    std::printf("    of which the call itself : %7.2f [%7.2f, %7.2f]\n", c.median_ms, c.p10_ms, c.p90_ms);
    std::printf("  lp -o raw                  : %7.2f [%7.2f, %7.2f]\n", b.median_ms, b.p10_ms, b.p90_ms);
    std::printf("  ratio ours/lp (median)     : %7.2f  goal < 1.00 -> %s\n", a.median_ms / b.median_ms,
                a.median_ms < b.median_ms ? "met" : "NOT met");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
