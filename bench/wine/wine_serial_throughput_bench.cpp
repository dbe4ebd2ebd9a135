// Serial throughput to a pseudo-terminal: TComm on the Win32 device under Wine, the pty
// mapped to COM9, against a plain write() loop on the same kind of pty on Linux and
// TComm on the POSIX device, in the same run. Each moves the same bytes; the figure runs
// from the request to the last byte read at the master.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/serial/PtyPair.h"
#include "tests/support/TestBytes.h"
#include "tests/wine/WineProbe.h"
#include "transport/serial/QueueNotifyChannel.h"
#include "transport/serial/SerialComm.h"

namespace {

using Clock = std::chrono::steady_clock;
using talven::test::TPtyPair;

constexpr std::size_t kBlock = 65535;
constexpr double kMiB = 1024.0 * 1024.0;

// Reads `total` bytes at the master; the moment the last one came.
Clock::time_point Drain(TPtyPair& pty, std::size_t total) {
  std::vector<char> buffer(1 << 16);
  std::size_t got = 0;
  const int fd = pty.Master();
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  while (got < total) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n <= 0) throw std::runtime_error("the master ended early");
    got += static_cast<std::size_t>(n);
  }
  return Clock::now();
}

double MiBs(std::size_t bytes, Clock::duration d) { return static_cast<double>(bytes) / kMiB / std::chrono::duration<double>(d).count(); }

double Plain(std::size_t total) {
  TPtyPair pty;
  const int slave = ::open(pty.SlavePath().c_str(), O_WRONLY | O_NOCTTY);
  termios raw{};
  ::tcgetattr(slave, &raw);
  ::cfmakeraw(&raw);
  ::tcsetattr(slave, TCSANOW, &raw);
  const auto bytes = talven::test::RandomBytes(kBlock, 1);
  Clock::time_point end;
  std::thread reader([&] { end = Drain(pty, total); });
  const auto start = Clock::now();
  for (std::size_t done = 0; done < total;) {
    const ssize_t n = ::write(slave, bytes.data(), std::min(bytes.size(), total - done));
    if (n <= 0) throw std::runtime_error("write failed");
    done += static_cast<std::size_t>(n);
  }
  reader.join();
  ::close(slave);
  return MiBs(total, end - start);
}

double LinuxComm(std::size_t total) {
  TPtyPair pty;
  talven::TQueueNotifyChannel channel;
  talven::TComm comm(channel);
  comm.SetCommName(pty.SlavePath());
  comm.SetOutx_XonXoffFlow(false);
  comm.SetInx_XonXoffFlow(false);
  comm.OpenPort();
  const auto bytes = talven::test::RandomBytes(kBlock, 1);
  Clock::time_point end;
  std::thread reader([&] { end = Drain(pty, total); });
  const auto start = Clock::now();
  for (std::size_t done = 0; done < total; done += kBlock) {
    comm.WriteData(bytes.data(), static_cast<std::uint16_t>(std::min(kBlock, total - done)));
  }
  reader.join();
  comm.ClosePort();
  return MiBs(total, end - start);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace talven::test;
  const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  const std::size_t total = 64 * kBlock;  // 4 MiB
  try {
    if (auto why = TWineSuite::MissingReason()) throw std::runtime_error(*why);
    TWineSuite wine;
    TPtyPair pty;
    wine.MapPorts({{"COM9", pty.SlavePath()}});
    TWineProbe probe(wine, TWineSuite::Program("serial_probe"));
    probe.Ask({"noflow"}, "ok");
    probe.Ask({"open", "COM9"}, "opened");
    probe.WaitFor("empty", std::chrono::seconds(30));

    std::vector<double> wineComm, plain, linuxComm;
    for (int i = 0; i <= runs; ++i) {
      Clock::time_point end;
      std::thread reader([&] { end = Drain(pty, total); });
      const auto start = Clock::now();
      probe.Send({"write", std::to_string(total), "1"});
      reader.join();
      if (!probe.WaitFor("empty", std::chrono::seconds(60))) throw std::runtime_error("no end of transfer");
      if (i > 0) wineComm.push_back(MiBs(total, end - start));
      if (i > 0) plain.push_back(Plain(total));
      if (i > 0) linuxComm.push_back(LinuxComm(total));
    }
    probe.Ask({"close"}, "closed");
    if (probe.Finish(std::chrono::seconds(30)) != 0) throw std::runtime_error("the probe did not end cleanly");
    const auto median = [](std::vector<double> v) {
      std::sort(v.begin(), v.end());
      return v[v.size() / 2];
    };
    std::printf("serial throughput to a pty, %.1f MiB per transfer, median of %d (MiB/s)\n", static_cast<double>(total) / kMiB, runs);
    std::printf("  TComm, Win32 device under Wine (COM9)  %8.1f\n", median(wineComm));
    std::printf("  plain write() loop, Linux              %8.1f\n", median(plain));
    std::printf("  TComm, POSIX device, Linux             %8.1f\n", median(linuxComm));
    std::printf("  ratio Wine/plain                       %8.2f\n", median(wineComm) / median(plain));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
