// How long a reading takes, inside one process: 100 readings of the virtual printer over
// TCP and over its serial line at 115200 baud, with the machine idle and again with both
// cores kept busy (--busy); the median and the 95th percentile of each. Then how long a
// silent printer takes to be called silent, and how a peer that floods is given up: the
// time past the bound and the process's memory before and after.
//
//   status_reading_bench [--busy]
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "status/ReadPrinter.h"
#include "tests/support/MisbehavingPeer.h"
#include "tests/vprinter/VprinterHarness.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using talven::TReadingTarget;
using talven::TReadingTimes;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

long MaxRssKiB() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void Figures(const char* what, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  const double median = ms[ms.size() / 2];
  const double p95 = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
  std::printf("%-34s median %6.1f ms   95th percentile %6.1f ms   (%zu readings)\n", what, median, p95, ms.size());
}

std::vector<double> Readings(const TReadingTarget& target, int count) {
  std::vector<double> ms;
  for (int i = 0; i < count; ++i) {
    const auto start = Clock::now();
    const talven::TStatusReading reading = talven::ReadPrinter(target, {}, {});
    ms.push_back(Ms(Clock::now() - start));
    if (reading.Outcome != talven::TReadingOutcome::Answered) {
      std::fprintf(stderr, "reading %d: %s\n", i, reading.Detail.c_str());
    }
  }
  return ms;
}

}  // namespace

int main(int argc, char** argv) try {
  const bool busy = argc > 1 && std::strcmp(argv[1], "--busy") == 0;
  std::atomic<bool> stop{false};
  std::vector<std::thread> load;
  if (busy) {
    for (int i = 0; i < 2; ++i) {
      load.emplace_back([&stop] {
        volatile unsigned long spin = 0;
        while (!stop.load(std::memory_order_relaxed)) spin = spin + 1;
      });
    }
  }
  std::printf("readings of the virtual printer, %s\n", busy ? "both cores kept busy" : "the machine otherwise idle");
  talven::test::TVprinterRun printer;
  if (!printer.Start({"--baud", "115200"})) throw std::runtime_error("vprinter did not start");

  TReadingTarget tcp;
  tcp.Kind = TReadingTarget::TKind::Network;
  tcp.Host = "127.0.0.1";
  tcp.TcpPort = printer.NetworkPort();
  Figures("over TCP:", Readings(tcp, 100));

  TReadingTarget serial;
  serial.Port = "ttyVPRN0";
  serial.PortPath = printer.Link().string();
  serial.BaudRate = 115200;
  Figures("over the serial line, 115200 baud:", Readings(serial, 100));

  // Silence: the state question's bound, 1 s.
  printer.Say("fault silent", "vprinter: fault silent");
  auto start = Clock::now();
  const talven::TStatusReading silent = talven::ReadPrinter(tcp, {}, {});
  std::printf("%-34s %6.0f ms (%s)\n", "a silent printer called silent in:", Ms(Clock::now() - start),
              silent.Detail.c_str());

  // A flood on TCP and on a pseudo-terminal: the time past the bound, and memory.
  const TReadingTimes times{};
  for (const bool overSerial : {false, true}) {
    const long before = MaxRssKiB();
    TReadingTarget target = tcp;
    std::optional<talven::test::TMisbehavingTcpPeer> peer;
    std::optional<talven::test::TFloodingPty> pty;
    if (overSerial) {
      pty.emplace(talven::test::TMisbehaviour{});
      target = serial;
      target.PortPath = pty->Path();
    } else {
      peer.emplace(talven::test::TMisbehaviour{});
      target.TcpPort = peer->Port();
    }
    start = Clock::now();
    const talven::TStatusReading flooded = talven::ReadPrinter(target, times, {});
    const double took = Ms(Clock::now() - start);
    std::printf("%-34s %6.0f ms for a %lld ms bound (%+.0f ms), %llu bytes counted, %zu kept; "
                "max RSS %ld -> %ld KiB\n",
                overSerial ? "a flood on a pseudo-terminal:" : "a flood over TCP:", took,
                static_cast<long long>(times.Answer.count()), took - static_cast<double>(times.Answer.count()),
                static_cast<unsigned long long>(flooded.AnswerBytes), flooded.Answer.size(), before, MaxRssKiB());
  }
  stop = true;
  for (std::thread& t : load) t.join();
  return 0;
} catch (const std::exception& error) {
  std::fprintf(stderr, "status_reading_bench: %s\n", error.what());
  return 1;
}
