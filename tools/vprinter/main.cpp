// vprinter: a receipt printer with no hardware. See Options.cpp for the command line.
//
// One thread does everything: it sleeps in poll() on the stop signals, the standard
// input's control lines, the serial line, the network ports and connections, and the
// times a serial job or a restart ends. Each pass serves what is ready, so an answer goes
// out in the same pass that read its question.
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
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "tools/vprinter/ControlInput.h"
#include "tools/vprinter/JobImages.h"
#include "tools/vprinter/NetworkSide.h"
#include "tools/vprinter/Options.h"
#include "tools/vprinter/PrinterLog.h"
#include "tools/vprinter/SerialSide.h"
#include "tools/vprinter/printer/ControlLine.h"
#include "tools/vprinter/printer/PrinterUnit.h"

namespace talven::vprinter {
namespace {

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

std::string StateText(const TPrinterState& state) {
  return std::string("state ") + ConditionName(state.Condition) + ", drawer " +
         (state.DrawerOpen ? "open" : "closed");
}

std::string IdentityText(const TPrinterIdentity& id) {
  return id.Maker + " " + id.Model + ", firmware " + id.Firmware + ", serial number " +
         id.SerialNumber;
}

// Milliseconds until `when`, rounded up, for poll().
int MillisecondsUntil(TClock::time_point when, TClock::time_point now) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - now).count();
  return static_cast<int>(std::clamp<std::int64_t>(left, 0, 24 * 3600 * 1000));
}

int EarliestTimeout(int a, int b) {
  if (a < 0) return b;
  if (b < 0) return a;
  return std::min(a, b);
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
  if (!options.JobsFolder.empty()) RenderJobImages(log, options.PaperMm, options.NvFile);
  TPrinterUnit unit(options.State, options.Identity, options.Fault, options.RestartTime);
  // A condition that comes with the end of the next job ("state paper-out after-job").
  std::optional<TCondition> afterJob;
  bool jobEndedSince = false;
  // Every job, from either side, ends here.
  const TPrinterChannel::TJobEnded jobEnded =
      [&log, &afterJob, &jobEndedSince](const std::string& interface, std::size_t job, std::vector<std::uint8_t> bytes) {
        log.EndJob(interface, job, std::move(bytes));
        if (afterJob) jobEndedSince = true;
      };

  std::vector<std::pair<std::uint16_t, std::string>> ports;
  TNetworkSide network(unit, log, jobEnded);
  for (const TTcpInterface& tcp : options.Tcp) {
    const std::uint16_t port = network.Listen(tcp.Name, tcp.Port);
    ports.emplace_back(port, tcp.Name);
    log.Note("vprinter: " + tcp.Name + " listens on 127.0.0.1:" + std::to_string(port));
  }
  std::unique_ptr<TSerialSide> serial;
  if (options.Serial) {
    serial = std::make_unique<TSerialSide>(*options.Serial, options.SerialGap, options.Baud, options.Pace, unit, log,
                                           jobEnded);
    log.Note("vprinter: " + options.Serial->Name + " on " + serial->Port().Link().string() + " -> " +
             serial->Port().SlavePath() + " at " + std::to_string(options.Baud) + " baud" +
             (options.Pace ? ", paced" : ""));
  }
  auto forEachChannel = [&](const std::function<void(TPrinterChannel&)>& action) {
    if (serial) action(serial->Channel());
    network.ForEachChannel(action);
  };

  const auto changeState = [&](const TPrinterState& state) {
    unit.SetState(state);
    log.Note("vprinter: " + StateText(state));
    const TClock::time_point now = TClock::now();
    forEachChannel([now](TPrinterChannel& channel) {
      channel.StateChanged();
      channel.Run(now);
    });
  };

  TControlInput control(STDIN_FILENO);
  auto applyControlLine = [&](const TControlInput::TLine& line) {
    try {
      if (line.TooLong) {
        throw EControlLineError("a line longer than " + std::to_string(TControlInput::kMaxLine) +
                                " characters is not a printer control line");
      }
      const auto command = ParseControlLine(line.Text);
      if (!command) return;
      if (command->Fault) {
        unit.SetFault(*command->Fault);
        log.Note(std::string("vprinter: fault ") + FaultName(*command->Fault));
        return;
      }
      if (command->Baud) {
        if (!serial) throw EControlLineError("no serial interface to set a rate for");
        serial->SetRate(*command->Baud);
        log.Note("vprinter: baud " + std::to_string(*command->Baud));
        return;
      }
      if (command->Identity) {
        TPrinterIdentity identity = unit.Identity();
        const auto& [field, text] = *command->Identity;
        (field == "serial-number" ? identity.SerialNumber
         : field == "model"       ? identity.Model
         : field == "maker"       ? identity.Maker
                                  : identity.Firmware) = text;
        unit.SetIdentity(identity);
        log.Note("vprinter: " + IdentityText(identity));
        return;
      }
      if (command->AfterJob) {
        afterJob = command->Condition;
        jobEndedSince = false;
        log.Note(std::string("vprinter: ") + ConditionName(*afterJob) + " at the end of the next job");
        return;
      }
      TPrinterState state = unit.State();
      if (command->Condition) state.Condition = *command->Condition;
      if (command->DrawerOpen) state.DrawerOpen = *command->DrawerOpen;
      changeState(state);
    } catch (const EControlLineError& e) {
      std::fprintf(stderr, "vprinter: standard input: %s\n", e.what());
      std::fflush(stderr);
    }
  };

  if (!options.PortsFile.empty()) WritePortsFile(options.PortsFile, ports);
  log.Note("vprinter: " + IdentityText(unit.Identity()) + "; " + StateText(unit.State()) +
           ", fault " + FaultName(unit.Fault()));
  log.Note("vprinter: ready");

  std::vector<pollfd> fds;
  TClock::time_point listenAgain{};  // a port some other program took: tried again then
  for (;;) {
    const TClock::time_point now = TClock::now();
    if (unit.FinishRestartIfDue(now)) {
      log.Note("vprinter: up again, firmware " + unit.Identity().Firmware);
      forEachChannel([now](TPrinterChannel& channel) { channel.Restarted(now); });
      listenAgain = now;
    }
    if (network.Down() && !unit.Restarting() && now >= listenAgain) {
      for (const std::string& failed : network.ComeUp()) log.Note("vprinter: cannot listen again on " + failed);
      listenAgain = now + std::chrono::seconds(1);
    }
    if (serial) serial->EndJobAfterGap(now);
    if (afterJob && jobEndedSince) {
      TPrinterState state = unit.State();
      state.Condition = *afterJob;
      afterJob.reset();
      changeState(state);
    }
    network.Sweep();

    fds.clear();
    fds.push_back({signals, POLLIN, 0});
    fds.push_back({control.Fd(), POLLIN, 0});
    if (serial) serial->AddPollFds(fds);
    network.AddPollFds(fds);
    int timeout = serial ? serial->PollTimeout(now) : -1;
    if (const auto restartEnds = unit.RestartEnds()) {
      timeout = EarliestTimeout(timeout, MillisecondsUntil(*restartEnds, now));
    }
    if (network.Down() && !unit.Restarting()) timeout = EarliestTimeout(timeout, MillisecondsUntil(listenAgain, now));
    if (::poll(fds.data(), fds.size(), timeout) < 0) {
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
    if (fds[1].revents != 0) {
      for (const TControlInput::TLine& line : control.Read()) applyControlLine(line);
    }
    if (serial) serial->HandlePoll(fds);
    network.HandlePoll(fds);
    // A restart begun by what was read takes the network interfaces down at once.
    if (unit.Restarting()) network.GoDown();
  }

  const TClock::time_point now = TClock::now();
  if (serial) serial->PowerOff(now);
  network.PowerOff(now);  // connections still open end as jobs with what they brought
  serial.reset();         // removes the link
  ::close(signals);
  log.Finish();  // the jobs still being drawn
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
