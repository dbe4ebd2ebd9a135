// Serial component figures over a pseudo-terminal pair:
//  1. throughput of TComm against a plain write() loop on the same pty (goal >= 0.9x);
//  2. voluntary context switches of the two workers while open and idle (goal 0);
//  3. how long ClosePort takes during a write blocked by a peer that does not read
//     (goal: median under 50 ms).
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "transport/serial/QueueNotifyChannel.h"
#include "transport/serial/SerialComm.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using talven::TComm;
using talven::TQueueNotifyChannel;

struct Pty {
  int master = -1;
  std::string slave;
  Pty() {
    int s = -1;
    char name[128] = {};
    if (::openpty(&master, &s, name, nullptr, nullptr) != 0) std::exit(1);
    ::close(s);
    slave = name;
  }
  ~Pty() { ::close(master); }
};

// Reads `total` bytes from the master; returns the moment the last one came.
Clock::time_point Drain(int master, std::size_t total) {
  std::vector<char> buffer(1 << 16);
  std::size_t got = 0;
  while (got < total) {
    const ssize_t n = ::read(master, buffer.data(), buffer.size());
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return Clock::now();
}

constexpr std::size_t kBlock = 65535;
constexpr std::size_t kBlocks = 512;  // 32 MiB
constexpr double kMiB = 1024.0 * 1024.0;

double ThroughputComm(const std::vector<std::uint8_t>& block) {
  Pty pty;
  TQueueNotifyChannel channel;
  TComm comm(channel);
  comm.SetCommName(pty.slave);
  comm.SetOutx_XonXoffFlow(false);
  comm.SetInx_XonXoffFlow(false);
  comm.OpenPort();
  Clock::time_point end;
  std::thread reader([&] { end = Drain(pty.master, kBlock * kBlocks); });
  const auto start = Clock::now();
  for (std::size_t i = 0; i < kBlocks; ++i) comm.WriteData(block.data(), static_cast<std::uint16_t>(kBlock));
  reader.join();
  comm.ClosePort();
  return kBlock * kBlocks / kMiB / std::chrono::duration<double>(end - start).count();
}

double ThroughputPlain(const std::vector<std::uint8_t>& block) {
  Pty pty;
  const int fd = ::open(pty.slave.c_str(), O_RDWR | O_NOCTTY);
  termios t{};
  ::tcgetattr(fd, &t);
  ::cfmakeraw(&t);
  ::tcsetattr(fd, TCSANOW, &t);
  Clock::time_point end;
  std::thread reader([&] { end = Drain(pty.master, kBlock * kBlocks); });
  const auto start = Clock::now();
  for (std::size_t i = 0; i < kBlocks; ++i) {
    std::size_t done = 0;
    while (done < kBlock) {
      const ssize_t n = ::write(fd, block.data() + done, kBlock - done);
      if (n > 0) done += static_cast<std::size_t>(n);
    }
  }
  reader.join();
  ::close(fd);
  return kBlock * kBlocks / kMiB / std::chrono::duration<double>(end - start).count();
}

std::set<std::string> Tasks() {
  std::set<std::string> tids;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) tids.insert(e.path().filename());
  return tids;
}

long VoluntarySwitches(const std::string& tid) {
  std::ifstream status("/proc/self/task/" + tid + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
  }
  return -1;
}

void IdleSwitches() {
  Pty pty;
  TQueueNotifyChannel channel;
  TComm comm(channel);
  comm.SetCommName(pty.slave);
  const auto before = Tasks();
  comm.OpenPort();
  std::this_thread::sleep_for(500ms);
  channel.Drain();
  std::map<std::string, long> start;
  for (const auto& tid : Tasks()) {
    if (!before.count(tid)) start[tid] = VoluntarySwitches(tid);
  }
  std::this_thread::sleep_for(5s);
  std::printf("idle 5 s, voluntary context switches per worker:");
  for (const auto& [tid, n] : start) std::printf(" %ld", VoluntarySwitches(tid) - n);
  std::printf("  (goal 0, %zu workers)\n", start.size());
  comm.ClosePort();
}

void CloseDuringBlockedWrite(const std::vector<std::uint8_t>& block) {
  std::vector<double> ms;
  for (int run = 0; run < 20; ++run) {
    Pty pty;
    TQueueNotifyChannel channel;
    TComm comm(channel);
    comm.SetCommName(pty.slave);
    comm.OpenPort();
    comm.WriteData(block.data(), static_cast<std::uint16_t>(kBlock));
    comm.WriteData(block.data(), static_cast<std::uint16_t>(kBlock));
    std::this_thread::sleep_for(50ms);
    const auto start = Clock::now();
    comm.ClosePort();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("ClosePort during a blocked write, 20 runs: median %.3f ms, max %.3f ms  (goal median < 50 ms)\n",
              ms[ms.size() / 2], ms.back());
}

}  // namespace

int main() {
  std::vector<std::uint8_t> block(kBlock);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 7 + 1);

  // Rounds alternate so that load from other processes hits both sides alike.
  constexpr int kRounds = 7;
  std::vector<double> comm;
  std::vector<double> plain;
  for (int round = 0; round < kRounds; ++round) {
    plain.push_back(ThroughputPlain(block));
    comm.push_back(ThroughputComm(block));
  }
  std::sort(comm.begin(), comm.end());
  std::sort(plain.begin(), plain.end());
  std::printf("throughput over a pty, 32 MiB in 65535-byte blocks, median of %d: TComm %.1f MiB/s, "
              "write() loop %.1f MiB/s, ratio %.2f  (goal >= 0.90)\n",
              kRounds, comm[kRounds / 2], plain[kRounds / 2], comm[kRounds / 2] / plain[kRounds / 2]);
  std::printf("  best of %d: TComm %.1f MiB/s, write() loop %.1f MiB/s\n", kRounds, comm.back(), plain.back());
  IdleSwitches();
  CloseDuringBlockedWrite(block);
  return 0;
}
