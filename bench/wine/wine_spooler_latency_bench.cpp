// Latency of one 2-byte job (a printer command) from the request until the bytes reach
// the printer: through Wine's winspool with our winspool backend, against `lp -o raw`
// and our libcups backend on Linux, alternating in the same run on the same scheduler.
// The Windows side is a running probe: the figure is the job, not a Wine start.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

#include "bench/spooler/SpoolerBench.h"
#include "tests/wine/WineProbe.h"
#include "transport/spooler/CupsSpooler.h"
#include "transport/spooler/RawJob.h"

int main(int argc, char** argv) {
  using namespace talven;
  using namespace talven::bench;
  const int runs = argc > 1 ? std::atoi(argv[1]) : 30;
  try {
    if (auto why = test::TWineSuite::MissingReason()) throw std::runtime_error(*why);
    TSpoolerBench bench;
    test::TWineSuite wine;
    test::TWineProbe probe(wine, test::TWineSuite::Program("winspool_probe"));
    TCupsSpooler cups;
    const std::vector<std::uint8_t> command = {0x1B, 0x40};
    const std::string file = bench.WriteTempFile("command.bin", command);
    std::vector<double> winspool, winspoolCall, lp, libcups;
    std::size_t jobs = 0;
    const auto check = [](const std::vector<std::uint8_t>& got, const std::vector<std::uint8_t>& want, const char* what) {
      if (got != want) throw std::runtime_error(std::string("wrong bytes arrived through ") + what);
    };
    // The first round warms up Wine's winspool (it loads the queues from CUPS) and the
    // caches; it is not counted.
    for (int i = 0; i <= runs; ++i) {
      std::vector<std::uint8_t> got;
      auto start = TClock::now();
      probe.Send({"command", bench.Queue, "Feed_Test", "1b40"});
      const auto sent = probe.WaitFor("sent", std::chrono::seconds(60));
      const auto handedOver = TClock::now();
      if (!sent || sent->at(1) != "2") throw std::runtime_error("the winspool job failed:\n" + probe.ErrorOutput());
      auto arrived = bench.WaitForJob(++jobs, &got);
      check(got, command, "winspool");
      if (i > 0) {
        winspool.push_back(Ms(arrived - start));
        winspoolCall.push_back(Ms(handedOver - start));
      }

      start = TClock::now();
      bench.SendWithLp(file);
      arrived = bench.WaitForJob(++jobs, &got);
      check(got, command, "lp");
      if (i > 0) lp.push_back(Ms(arrived - start));

      start = TClock::now();
      if (SendBufferToPrint(cups, bench.Queue, "Feed_Test", command.data(), 2) != 2) {
        throw std::runtime_error("SendBufferToPrint (libcups) failed");
      }
      arrived = bench.WaitForJob(++jobs, &got);
      check(got, command, "libcups");
      if (i > 0) libcups.push_back(Ms(arrived - start));
    }
    const auto show = [](const char* name, const std::vector<double>& samples) {
      const TFigures f = Summarise(samples);
      std::printf("  %-34s %7.2f [%7.2f, %7.2f]\n", name, f.median_ms, f.p10_ms, f.p90_ms);
    };
    std::printf("2-byte job, request to arrival, %d runs each (ms: median [p10, p90])\n", runs);
    show("winspool under Wine (probe)", winspool);
    show("  of which until handed over", winspoolCall);
    show("lp -o raw (Linux)", lp);
    show("SendBufferToPrint, libcups (Linux)", libcups);
    std::printf("  ratio winspool/lp (median)         %7.2f\n", Summarise(winspool).median_ms / Summarise(lp).median_ms);
    if (probe.Finish(std::chrono::seconds(30)) != 0) throw std::runtime_error("the probe did not end cleanly");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
