#include "status/RestartWait.h"

#include <algorithm>
#include <memory>
#include <thread>

#include "status/PrinterQuestions.h"
#include "status/SerialPrinterLink.h"
#include "status/TcpPrinterLink.h"

namespace talven {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// After a link that failed at once (a refused connection), so that probing a printer that
// is restarting is not a busy loop.
constexpr auto kRetryPause = 10ms;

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

// One question and its answer within the probe's wait: a later answer, a closed line or
// bytes that are no answer are the printer's silence. `firmware` gets the version when
// asked for and given.
TProbe Probe(TPrinterLink& link, const TReadingTimes& times, const TStopCheck& stop, std::string* firmware) {
  const auto ask = [&](TQuestion question, std::vector<std::uint8_t>& answer) {
    link.DropInput();
    if (!link.Send(QuestionSpec(question).Bytes)) return TProbe::Silent;
    const TAwaited awaited = AwaitAnswer(link, question, Clock::now() + std::min(times.Answer, times.Probe), stop);
    if (awaited.End == TAwaitEnd::Stopped) return TProbe::Stopped;
    if (awaited.End != TAwaitEnd::Answered) return TProbe::Silent;
    answer = awaited.Answer;
    return TProbe::Answered;
  };
  std::vector<std::uint8_t> answer;
  const TProbe status = ask(TQuestion::PrinterStatus, answer);
  // Offline, it answers ID questions only once online again.
  const bool online = !answer.empty() && (answer[0] & 0x08) == 0;
  if (status != TProbe::Answered || firmware == nullptr || !online) return status;
  // The version's answer may be slow; its absence says nothing of a restart.
  link.DropInput();
  if (!link.Send(QuestionSpec(TQuestion::Firmware).Bytes)) return TProbe::Silent;
  const TAwaited version = AwaitAnswer(link, TQuestion::Firmware, Clock::now() + times.Probe, stop);
  if (version.End == TAwaitEnd::Stopped) return TProbe::Stopped;
  if (version.End == TAwaitEnd::Closed) return TProbe::Silent;
  if (version.End == TAwaitEnd::Answered) {
    TPrinterState state;
    TPrinterIdentity identity;
    ApplyAnswer(TQuestion::Firmware, version.Answer, state, identity);
    *firmware = identity.Firmware;
  }
  return TProbe::Answered;
}

// A serial printer answers, once it is back, every question it held while it was silent
// (a network one drops its connections instead). Those late answers are let pass before
// the wait ends, so that the next reading hears only answers to its own questions: until
// the line has been quiet for a probe's wait, within a second.
void LetHeldAnswersPass(TPrinterLink& link, const TReadingTimes& times, const TStopCheck& stop) {
  const auto bound = Clock::now() + 1s;
  const auto quiet = std::min<std::chrono::milliseconds>(times.Probe, 100ms);
  std::vector<std::uint8_t> bytes;
  while (Clock::now() < bound) {
    bytes.clear();
    if (link.Receive(bytes, std::min(bound, Clock::now() + quiet), stop) != TLinkRead::Data) break;
  }
  link.DropInput();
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
  // Kept while the printer answers, so that its restart shows as the line closing (a
  // network printer drops its connections) or as silence; a fresh one after silence, so
  // that whatever it queued while silent goes to the old one.
  std::unique_ptr<TPrinterLink> link;
  for (;;) {
    if (stop && stop()) return finish(TRestartEnd::Stopped);
    if (Clock::now() >= deadline) return finish(wait.SawSilence ? TRestartEnd::NoAnswer : TRestartEnd::NoRestart);
    if (!link) link = OpenLink(target, times, stop);
    TProbe probe = TProbe::Silent;
    if (link) {
      std::string firmware;
      probe = Probe(*link, times, stop, wait.SawSilence ? nullptr : &firmware);
      // Restarted so fast that no probe fell into it: it answers, but with the new firmware.
      if (probe == TProbe::Answered && !wait.SawSilence && !firmware.empty() && !firmwareBefore.empty() &&
          firmware != firmwareBefore) {
        return finish(TRestartEnd::Back);
      }
    }
    if (probe == TProbe::Stopped) return finish(TRestartEnd::Stopped);
    if (probe == TProbe::Answered) {
      if (wait.SawSilence) {
        if (target.Serial()) LetHeldAnswersPass(*link, times, stop);
        return finish(TRestartEnd::Back);
      }
      // The next question as soon as this answer came: a restart of 100 ms or more then
      // falls on at least one of them, whatever its phase.
      continue;
    }
    const bool failedAtOnce = !link;
    wait.SawSilence = true;
    link.reset();
    if (failedAtOnce) {
      const auto next = std::min<Clock::time_point>(Clock::now() + kRetryPause, deadline);
      while (Clock::now() < next && !(stop && stop())) std::this_thread::sleep_for(1ms);
    }
  }
}

}  // namespace talven
