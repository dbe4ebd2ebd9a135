// How fast the virtual printer answers a real-time status question while it draws a
// hostile job: 4 MB of characters eight times as large, reversed, each moved back to the
// line's start (ESC $ 0 0), so that the line never wraps. The questions go every 10 ms over
// a connection of their own and over the serial line, from the moment the job has been
// sent until its end is reported. Goal: every answer within 50 ms. Also the job's drawing
// time and the printer's peak memory. Not run by ctest.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/vprinter/VprinterHarness.h"
#include "tools/vprinter/render/ReceiptRenderer.h"

namespace {

using Clock = std::chrono::steady_clock;
using talven::test::Bytes;

long StatusKiB(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

Bytes HostileJob(std::size_t size) {
  Bytes job = {0x1D, '!', 0x77, 0x1D, 'B', 1};
  while (job.size() + 5 <= size) job.insert(job.end(), {0x1B, '$', 0, 0, 'W'});
  job.push_back(0x0A);
  return job;
}

// The time a real-time status question takes to be answered; -1 when it is not.
double AskMilliseconds(const talven::test::TPrinterPeer& peer) {
  const auto start = Clock::now();
  const Bytes answer = peer.Ask({0x10, 0x04, 0x01}, 1);
  if (answer.size() != 1) return -1;
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct TFigures {
  std::vector<double> Network;
  std::vector<double> Serial;
};

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

}  // namespace

int main() {
  constexpr std::size_t kJobSize = 4u << 20;
  constexpr double kGoalMs = 50.0;
  talven::test::TVprinterRun printer;
  if (!printer.Start({"--jobs", printer.Path("jobs").string()})) {
    std::fprintf(stderr, "vprinter did not start: %s\n", printer.Out().c_str());
    return 1;
  }
  const auto network = printer.Open(talven::test::TLine::Network);
  const auto serial = printer.Open(talven::test::TLine::Serial);
  if (!network || !serial) return 1;

  const Bytes job = HostileJob(kJobSize);
  const auto sent = Clock::now();
  {
    const auto host = printer.Open(talven::test::TLine::Network);
    if (!host || !host->Send(job)) return 1;
  }
  TFigures figures;
  bool failed = false;
  const std::string end = "end of job, " + std::to_string(job.size()) + " bytes";
  // The log grows by a line a command: read as it grows, the tail only.
  std::ifstream log(printer.Path("out.txt"), std::ios::binary);
  std::string tail;
  auto ended = [&] {
    char chunk[1 << 16];
    log.clear();
    while (log.read(chunk, sizeof chunk) || log.gcount() > 0) {
      tail.append(chunk, static_cast<std::size_t>(log.gcount()));
      if (tail.size() > (1 << 20)) tail.erase(0, tail.size() - 4096);
      if (log.gcount() < static_cast<std::streamsize>(sizeof chunk)) break;
    }
    return talven::test::Contains(tail, end);
  };
  while (!ended()) {
    const double n = AskMilliseconds(*network);
    const double s = AskMilliseconds(*serial);
    failed = failed || n < 0 || s < 0;
    figures.Network.push_back(n);
    figures.Serial.push_back(s);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (Clock::now() - sent > std::chrono::minutes(5)) break;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - sent).count();
  const long peakKiB = StatusKiB(printer.Process().Pid(), "VmHWM");
  // Its drawing alone, here: the rest of the time above is reading it and logging a line
  // for each of its commands.
  talven::render::TReceiptRenderer renderer;
  talven::render::TPrinterState state;
  const auto drawStart = Clock::now();
  renderer.Render(job, {}, state);
  const double drawing = std::chrono::duration<double>(Clock::now() - drawStart).count();
  const double worst = std::max(Percentile(figures.Network, 1.0), Percentile(figures.Serial, 1.0));
  std::printf("a %.1f MB hostile job (8x size, reverse, ESC $ 0 0 before every character): sent, read, logged\n"
              "(a line a command), drawn and reported in %.2f s, its drawing alone %.2f s; the printer's peak resident\n"
              "memory %.1f MB\n",
              static_cast<double>(job.size()) / (1 << 20), seconds, drawing, static_cast<double>(peakKiB) / 1024.0);
  std::printf("real-time status answered meanwhile: %zu questions on each interface\n", figures.Network.size());
  std::printf("  network: median %.2f ms, 95th percentile %.2f ms, worst %.2f ms\n", Percentile(figures.Network, 0.5),
              Percentile(figures.Network, 0.95), Percentile(figures.Network, 1.0));
  std::printf("  serial:  median %.2f ms, 95th percentile %.2f ms, worst %.2f ms\n", Percentile(figures.Serial, 0.5),
              Percentile(figures.Serial, 0.95), Percentile(figures.Serial, 1.0));
  const bool met = !failed && worst <= kGoalMs && !figures.Network.empty();
  std::printf("goal (every answer within %.0f ms while the job is drawn): %s\n", kGoalMs, met ? "met" : "NOT met");
  return met ? 0 : 1;
}
