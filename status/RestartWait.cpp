#include "status/RestartWait.h"

#include <memory>
#include <thread>

#include "status/PrinterQuestions.h"
#include "status/SerialPrinterLink.h"
#include "status/TcpPrinterLink.h"

namespace talven {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Between two probes of a printer that answers, so that its restart is not missed.
constexpr auto kProbeInterval = 200ms;

enum class TProbe : std::uint8_t { Answered, Silent, Stopped };

std::unique_ptr<TPrinterLink> OpenLink(const TReadingTarget& target, const TReadingTimes& times, const TStopCheck& stop) {
  if (target.Serial()) {
    try {
      return std::make_unique<TSerialPrinterLink>(target.PortPath, target.BaudRate);
    } catch (const ECommsError&) {
      return nullptr;
    }
  }
  TTcpConnectError error;
  return TTcpPrinterLink::Connect(target.Host, target.TcpPort, times.Connect, stop, error);
}

// One question and its answer within the answer wait; `firmware` gets the version when
// asked for and given.
TProbe Probe(TPrinterLink& link, const TReadingTimes& times, const TStopCheck& stop, std::string* firmware) {
  const auto ask = [&](TQuestion question, std::vector<std::uint8_t>& answer) {
    const TQuestionSpec& spec = QuestionSpec(question);
    link.DropInput();
    if (!link.Send(spec.Bytes)) return TProbe::Silent;
    std::vector<std::uint8_t> received;
    const auto deadline = Clock::now() + std::min(times.Answer, times.Probe);
    for (;;) {
      const TAnswerScan scan = ScanAnswer(question, received);
      if (scan.Check == TAnswerCheck::Complete) {
        answer.assign(received.begin() + static_cast<std::ptrdiff_t>(scan.Skipped),
                      received.begin() + static_cast<std::ptrdiff_t>(scan.Skipped + scan.Length));
        return TProbe::Answered;
      }
      if (scan.Check == TAnswerCheck::Broken) return TProbe::Silent;
      const TLinkRead read = link.Receive(received, deadline, stop);
      if (read == TLinkRead::Stopped) return TProbe::Stopped;
      if (read != TLinkRead::Data) return TProbe::Silent;
    }
  };
  std::vector<std::uint8_t> answer;
  const TProbe status = ask(TQuestion::PrinterStatus, answer);
  // Offline, it answers ID questions only once online again.
  const bool online = !answer.empty() && (answer[0] & 0x08) == 0;
  if (status != TProbe::Answered || firmware == nullptr || !online) return status;
  if (ask(TQuestion::Firmware, answer) == TProbe::Answered) {
    TPrinterState state;
    TPrinterIdentity identity;
    ApplyAnswer(TQuestion::Firmware, answer, state, identity);
    *firmware = identity.Firmware;
  }
  return TProbe::Answered;
}

}  // namespace

TRestartWait WaitForRestart(const TReadingTarget& target, const TReadingTimes& times, const std::string& firmwareBefore,
                            std::chrono::milliseconds within, const TStopCheck& stop) {
  TRestartWait wait;
  const auto start = Clock::now();
  const auto deadline = start + within;
  const auto finish = [&](TRestartEnd end) {
    wait.End = end;
    wait.Waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    return wait;
  };
  for (;;) {
    if (stop && stop()) return finish(TRestartEnd::Stopped);
    const auto probeStart = Clock::now();
    TProbe probe = TProbe::Silent;
    // A fresh link each time: whatever the printer queued while silent goes to the old one.
    if (const std::unique_ptr<TPrinterLink> link = OpenLink(target, times, stop)) {
      std::string firmware;
      probe = Probe(*link, times, stop, wait.SawSilence ? nullptr : &firmware);
      // Restarted between two probes: it answers at once, but with the new firmware.
      if (probe == TProbe::Answered && !wait.SawSilence && !firmware.empty() && !firmwareBefore.empty() &&
          firmware != firmwareBefore) {
        return finish(TRestartEnd::Back);
      }
    }
    if (probe == TProbe::Stopped) return finish(TRestartEnd::Stopped);
    if (probe == TProbe::Answered && wait.SawSilence) return finish(TRestartEnd::Back);
    if (probe == TProbe::Silent) wait.SawSilence = true;
    if (Clock::now() >= deadline) return finish(wait.SawSilence ? TRestartEnd::NoAnswer : TRestartEnd::NoRestart);
    // A link that failed at once (a refused connection) must not turn this into a busy loop.
    const auto next = std::min<Clock::time_point>(probeStart + kProbeInterval, deadline);
    while (Clock::now() < next && !(stop && stop())) std::this_thread::sleep_for(10ms);
  }
}

}  // namespace talven
