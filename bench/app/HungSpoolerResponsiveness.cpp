// How long the window's event loop keeps a posted event waiting while the print
// scheduler is hung (SIGSTOP): ten clicks of different spooler actions through the real
// window (offscreen), while another thread posts an event every 5 ms and each event
// records how late it ran. The figure is the longest wait. The same run against a
// scheduler that answers is shown for comparison.
#include <fcntl.h>
#include <pty.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/app/TestFiles.h"
#include "tests/app/WindowHarness.h"
#include "tests/support/PrivateCupsd.h"
#include "transport/spooler/CupsSpooler.h"

using Clock = std::chrono::steady_clock;
using talven::TControlId;

namespace {

// Posts a timestamped event to the GUI thread every 5 ms; the event measures its delay.
class TLatencyProbe {
 public:
  explicit TLatencyProbe(QObject& context) : context_(context) {
    thread_ = std::thread([this] {
      while (!stop_) {
        const auto postedAt = Clock::now();
        QMetaObject::invokeMethod(
            &context_,
            [this, postedAt] {
              const double ms = std::chrono::duration<double, std::milli>(Clock::now() - postedAt).count();
              std::lock_guard lock(mutex_);
              worst_ = std::max(worst_, ms);
            },
            Qt::QueuedConnection);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  ~TLatencyProbe() {
    stop_ = true;
    thread_.join();
  }
  double Worst() {
    std::lock_guard lock(mutex_);
    return worst_;
  }

 private:
  QObject& context_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  double worst_ = 0;
  std::thread thread_;
};

double Run(talven::test::TPrivateCupsd& cupsd, bool hung, const std::filesystem::path& folder,
           const std::string& port) {
  talven::TCupsSpooler spooler;
  talven::test::TWindowHarness window(spooler, folder, [&](std::vector<talven::TSerialPortName>& ports) {
    ports = {{"ttyBENCH", port}};
  });
  window.boxes.Files = {(folder / "fw.bin").string()};
  window.Click(TControlId::btnChoseFW);
  if (hung) cupsd.Pause();
  double worst = 0;
  {
    QObject context;
    TLatencyProbe probe(context);
    for (TControlId button : {TControlId::btnSBaseSet, TControlId::btnLPTTest, TControlId::btnUSBTest,
                              TControlId::btnETHTest, TControlId::btnBlackBlock_Test, TControlId::btnTest_Cutter,
                              TControlId::btnCutter_Continuous, TControlId::btnUpdateFW, TControlId::btnReset,
                              TControlId::btnDrawer}) {
      window.Click(button);
      talven::test::TWindowHarness::RunFor(std::chrono::milliseconds(100));
    }
    talven::test::TWindowHarness::RunFor(std::chrono::milliseconds(2000));
    worst = probe.Worst();
  }
  window.Click(TControlId::btnCutter_Continuous);
  if (hung) cupsd.Resume();
  window.Settle(std::chrono::seconds(120));
  return worst;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication application(argc, argv);
  talven::PrepareQtApplication();
  if (auto why = talven::test::TPrivateCupsd::MissingReason()) {
    std::fprintf(stderr, "no private scheduler here: %s\n", why->c_str());
    return 77;
  }
  talven::test::TTempFolder folder;
  talven::test::WriteFile(folder / "receipt.bin", talven::test::RandomBytes(4000));
  talven::test::WriteFile(folder / "black.rtt", talven::test::RandomBytes(200));
  talven::test::WriteFile(folder / "fw.bin", talven::test::ValidFirmware(1 << 20));
  int master = -1, slave = -1;
  char name[128] = {};
  if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return 1;
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);

  talven::test::TPrivateCupsd cupsd;
  cupsd.Start();
  for (const char* queue : {"q1-firmware", "q2-parallel", "q3-usb", "q4-network"}) cupsd.AddRawQueue(queue, 9);
  const double answering = Run(cupsd, false, folder.Path(), name);
  const double hung = Run(cupsd, true, folder.Path(), name);
  std::printf("longest wait of a posted event during ten clicks of spooler actions:\n");
  std::printf("  scheduler answering:     %7.1f ms\n", answering);
  std::printf("  scheduler hung (SIGSTOP): %7.1f ms (goal: under 100 ms)\n", hung);
  close(slave);
  close(master);
  return 0;
}
