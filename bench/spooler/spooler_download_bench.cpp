// A firmware-sized download (4 MiB) sent with SendStreamToPrint in 1024-byte chunks,
// from the call until the last byte reaches the printer, against `lp -o raw` of the same
// image. Goal: within 1.2x of lp.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <random>

#include "bench/spooler/SpoolerBench.h"
#include "common/MemoryStream.h"
#include "transport/spooler/CupsSpooler.h"
#include "transport/spooler/RawJob.h"

int main(int argc, char** argv) {
  using namespace talven;
  using namespace talven::bench;
  const int runs = argc > 1 ? std::atoi(argv[1]) : 10;
  try {
    TSpoolerBench bench;
    TCupsSpooler spooler;
    std::vector<std::uint8_t> image(4 * 1024 * 1024);
    std::mt19937 random(7);
    for (auto& b : image) b = static_cast<std::uint8_t>(random());
    const std::string file = bench.WriteTempFile("firmware.bin", image);
    TMemoryStream stream;
    stream.Write(image.data(), image.size());

    std::vector<double> ours;
    std::vector<double> lp;
    std::size_t jobs = 0;
    std::vector<std::uint8_t> got;
    for (int i = 0; i <= runs; ++i) {
      stream.SetPosition(0);
      auto start = TClock::now();
      if (!SendStreamToPrint(spooler, bench.Queue, "更新程序", stream)) {
        std::fprintf(stderr, "SendStreamToPrint failed: %s\n", spooler.LastError().Message.c_str());
        return 1;
      }
      auto arrived = bench.WaitForJob(++jobs, &got);
      if (got != image) {
        std::fprintf(stderr, "wrong bytes arrived (%zu)\n", got.size());
        return 1;
      }
      if (i > 0) ours.push_back(Ms(arrived - start));

      start = TClock::now();
      bench.SendWithLp(file);
      arrived = bench.WaitForJob(++jobs, &got);
      if (got != image) {
        std::fprintf(stderr, "wrong bytes arrived through lp (%zu)\n", got.size());
        return 1;
      }
      if (i > 0) lp.push_back(Ms(arrived - start));
    }
    const TFigures a = Summarise(ours);
    const TFigures b = Summarise(lp);
    std::printf("4 MiB download, call to last byte arrived, %d runs each (ms: median [p10, p90])\n", runs);
    std::printf("  SendStreamToPrint (libcups): %7.1f [%7.1f, %7.1f]\n", a.median_ms, a.p10_ms, a.p90_ms);
    std::printf("  lp -o raw                  : %7.1f [%7.1f, %7.1f]\n", b.median_ms, b.p10_ms, b.p90_ms);
    std::printf("  ratio ours/lp (median)     : %7.2f  goal <= 1.20 -> %s\n", a.median_ms / b.median_ms,
                a.median_ms <= 1.2 * b.median_ms ? "met" : "NOT met");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
