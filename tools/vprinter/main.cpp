// vprinter: a receipt printer with no hardware. See Options.cpp for the command line.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "tools/vprinter/JobImages.h"
#include "tools/vprinter/Options.h"
#include "tools/vprinter/PrinterLog.h"
#include "tools/vprinter/VirtualSerialPort.h"
#include "tools/vprinter/decoder/PrinterDecoder.h"
#include "tools/vprinter/receiver/JobReceiver.h"

namespace talven::vprinter {
namespace {

using TClock = std::chrono::steady_clock;

// A serial job runs from its first byte to the first silence of the gap's length.
class TSerialSide {
 public:
  TSerialSide(const TSerialInterface& options, std::chrono::milliseconds gap, TPrinterLog& log)
      : name_(options.Name), gap_(gap), log_(log), port_(options.Link) {}

  int Fd() const { return port_.MasterFd(); }
  const TVirtualSerialPort& Port() const { return port_; }

  // Time until the open job ends, for poll(); -1 (no limit) when no job is open.
  int PollTimeout() const {
    if (!job_) return -1;
    const auto left = job_->LastByte + gap_ - TClock::now();
    return static_cast<int>(std::max<std::int64_t>(
        0, std::chrono::ceil<std::chrono::milliseconds>(left).count()));
  }

  void ReadAvailable() {
    std::uint8_t buffer[4096];
    while (const std::size_t n = port_.Read(buffer, sizeof buffer)) {
      if (!job_) job_.emplace(log_.BeginJob());
      job_->Bytes.insert(job_->Bytes.end(), buffer, buffer + n);
      job_->LastByte = TClock::now();
      log_.Lines(name_, job_->Number, job_->Decoder.Feed(buffer, n));
    }
  }

  void EndJobAfterGap() {
    if (job_ && TClock::now() >= job_->LastByte + gap_) EndJob();
  }

  void EndJob() {
    if (!job_) return;
    log_.Lines(name_, job_->Number, job_->Decoder.Finish());
    log_.EndJob(name_, job_->Number, job_->Bytes);
    job_.reset();
    port_.ReleaseExclusiveUse();
  }

 private:
  struct TJob {
    explicit TJob(std::size_t number) : Number(number) {}
    std::size_t Number;
    TPrinterDecoder Decoder;
    std::vector<std::uint8_t> Bytes;
    TClock::time_point LastByte;
  };

  std::string name_;
  std::chrono::milliseconds gap_;
  TPrinterLog& log_;
  TVirtualSerialPort port_;
  std::optional<TJob> job_;
};

std::string InterfaceOfPort(const std::vector<std::pair<std::uint16_t, std::string>>& ports,
                            std::uint16_t port) {
  for (const auto& [number, name] : ports) {
    if (number == port) return name;
  }
  return "port-" + std::to_string(port);
}

// Written under a temporary name and renamed: whoever waits for the file reads it whole.
void WritePortsFile(const std::filesystem::path& path,
                    const std::vector<std::pair<std::uint16_t, std::string>>& ports) {
  const std::filesystem::path temporary = path.string() + ".tmp";
  {
    std::ofstream out(temporary);
    for (const auto& [port, name] : ports) out << name << ' ' << port << '\n';
    if (!out.flush()) throw std::runtime_error("cannot write " + temporary.string());
  }
  std::filesystem::rename(temporary, path);
}

int Run(const TVprinterOptions& options) {
  // Blocked before any thread starts, so only the signalfd below ever sees them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGHUP);
  ::pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);  // a closed log pipe must not kill the printer
  const int signals = ::signalfd(-1, &stopSignals, SFD_CLOEXEC);
  if (signals < 0) throw std::system_error(errno, std::generic_category(), "signalfd");

  TPrinterLog log(stdout, options.JsonLog, options.JobsFolder);
  if (!options.JobsFolder.empty()) RenderJobImages(log, options.PaperMm);

  std::vector<std::pair<std::uint16_t, std::string>> ports;
  TJobReceiver receiver;
  for (const TTcpInterface& tcp : options.Tcp) {
    const std::uint16_t port = receiver.Listen(tcp.Port);
    ports.emplace_back(port, tcp.Name);
    log.Note("vprinter: " + tcp.Name + " listens on 127.0.0.1:" + std::to_string(port));
  }
  // Each job is logged and saved to a file at its end; keeping it too would make a printer
  // left running all day grow by every byte it ever received.
  receiver.KeepJobs(false);
  receiver.SetJobCallback([&log, ports](const TReceivedJob& received) {
    const std::string name = InterfaceOfPort(ports, received.port);
    const std::size_t job = log.BeginJob();
    TPrinterDecoder decoder;
    log.Lines(name, job, decoder.Feed(received.bytes.data(), received.bytes.size()));
    log.Lines(name, job, decoder.Finish());
    log.EndJob(name, job, received.bytes);
  });

  std::unique_ptr<TSerialSide> serial;
  if (options.Serial) {
    serial = std::make_unique<TSerialSide>(*options.Serial, options.SerialGap, log);
    log.Note("vprinter: " + options.Serial->Name + " on " + serial->Port().Link().string() + " -> " +
             serial->Port().SlavePath());
  }
  if (!options.Tcp.empty()) receiver.Start();
  if (!options.PortsFile.empty()) WritePortsFile(options.PortsFile, ports);
  log.Note("vprinter: ready");

  for (;;) {
    pollfd fds[2] = {{signals, POLLIN, 0}, {serial ? serial->Fd() : -1, POLLIN, 0}};
    const int ready = ::poll(fds, 2, serial ? serial->PollTimeout() : -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "poll");
    }
    if (fds[0].revents != 0) {
      signalfd_siginfo info{};
      if (::read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        log.Note("vprinter: stopping on signal " + std::to_string(info.ssi_signo));
      }
      break;
    }
    if (serial) {
      if (fds[1].revents & POLLIN) serial->ReadAvailable();
      // We hold a slave descriptor, so a hang-up cannot come from the tool under test.
      if (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL)) {
        throw std::runtime_error("the pseudo-terminal failed");
      }
      serial->EndJobAfterGap();
    }
  }

  if (serial) serial->EndJob();
  receiver.Stop();  // connections still open end as jobs with what they brought
  serial.reset();   // removes the link
  ::close(signals);
  log.Note("vprinter: stopped");
  return 0;
}

}  // namespace
}  // namespace talven::vprinter

int main(int argc, char** argv) {
  using namespace talven::vprinter;
  TVprinterOptions options;
  try {
    options = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const EUsageError& e) {
    std::fprintf(stderr, "vprinter: %s\n%s", e.what(), UsageText);
    return 2;
  }
  if (options.Help) {
    std::fputs(UsageText, stdout);
    return 0;
  }
  try {
    return Run(options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vprinter: %s\n", e.what());
    return 1;
  }
}
