// Time from the last byte of a serial print test reaching the printer to the button
// showing "打印" again, over 20 runs through the real window (offscreen) and a
// pseudo-terminal peer that reads as fast as it can. A pty has no line rate, so the
// transfer ends at once and the figure is the wait for the timer's first tick.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "tests/app/TestFiles.h"
#include "tests/app/WindowHarness.h"
#include "tests/support/RecordingSpooler.h"

using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication application(argc, argv);
  talven::PrepareQtApplication();

  int master = -1, slave = -1;
  char name[128] = {};
  if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return 1;
  talven::test::TTempFolder folder;
  const std::size_t size = 8 * 1024;
  talven::test::WriteFile(folder / "receipt.bin", talven::test::RandomBytes(size));

  std::atomic<std::size_t> received{0};
  std::atomic<Clock::rep> lastByteAt{0};
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    std::vector<char> buffer(65536);
    while (!stop) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = read(master, buffer.data(), buffer.size());
      if (n > 0) {
        received += static_cast<std::size_t>(n);
        lastByteAt = Clock::now().time_since_epoch().count();
      }
    }
  });

  talven::test::TRecordingSpooler spooler;
  talven::test::TWindowHarness window(spooler, folder.Path(), [&](std::vector<talven::TSerialPortName>& ports) {
    ports = {{"ttyBENCH", name}};
  });
  window.Select(talven::TControlId::cbbBaudrate, "115200");

  std::vector<double> delays;
  for (int run = 0; run < 20; ++run) {
    received = 0;
    window.Click(talven::TControlId::btnCOM);
    // Woken by the tick itself, so the moment the caption changes is seen at once.
    while (window.view.Text(talven::TControlId::btnCOM) != "打印") {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    const auto shownAt = Clock::now();
    // Bytes still in flight when the button returned count as a delay of zero.
    talven::test::TWindowHarness::RunUntil([&] { return received.load() >= size; }, std::chrono::seconds(5));
    const auto last = Clock::time_point(Clock::duration(lastByteAt.load()));
    delays.push_back(std::max(0.0, std::chrono::duration<double, std::milli>(shownAt - last).count()));
  }
  stop = true;
  reader.join();
  std::sort(delays.begin(), delays.end());
  std::printf("last byte at the peer -> button shows 打印 again, %zu runs of %zu bytes:\n", delays.size(), size);
  std::printf("  median %.1f ms, max %.1f ms (goal: within one 100 ms tick, at most 110 ms)\n",
              delays[delays.size() / 2], delays.back());
  close(slave);
  close(master);
  return 0;
}
