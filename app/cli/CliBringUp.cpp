// talven-cli bringup: one unit brought up whole by a station plan, as an operator does it
// in the window, step after step: identify it through the identity path (a printer that
// would hold the data gets nothing), the firmware with its version verified, the print
// tests with a reading after each, the factory parameters, the counted cutter test, the
// black block, and a last reading; then the plan's verdict. The run owns the unit it
// opens: it closes when the bring-up ends, unfinished when it is stopped or killed.
#include <charconv>
#include <functional>
#include <map>

#include "app/StationFiles.h"
#include "app/cli/CliInputs.h"
#include "common/Sha256.h"
#include "common/Utf8Path.h"
#include "firmware/FirmwareImage.h"
#include "parameters/FactoryParameters.h"
#include "procedures/Actions.h"
#include "procedures/PrintTests.h"
#include "status/ReadingRecord.h"

namespace talven::cli {

namespace {

using enum TControlId;
namespace fs = std::filesystem;

// The firmware the plan names, checked and framed for its download.
struct TFirmwareToSend {
  TMemoryStream Image;
  std::string Sha256;
  std::string Name;
};

TFirmwareToSend PrepareFirmware(const TRun& run, const TPlanFirmware& firmware) {
  const std::optional<std::string> given = GivenValue(run, "firmware");
  if (!firmware.File && !given) {
    Misuse(run, "the plan names its firmware by SHA-256 only: give the file with --firmware FILE");
  }
  const fs::path file = given ? PathFromUtf8(*given) : *firmware.File;
  TFirmwareToSend send;
  TFirmwareCheck check = TFirmwareCheck::Valid;
  try {
    check = PrepareFirmwareImage(file, send.Image);
  } catch (const EFileError& error) {
    throw ECliError(TExitStatus::Usage, error.what());
  }
  if (check != TFirmwareCheck::Valid) {
    throw ECliError(TExitStatus::InvalidFirmware, "invalid firmware \"" + Utf8FromPath(file) + "\": " +
                                                      Describe(check) + "; nothing sent");
  }
  constexpr std::size_t kHeader = 6;
  send.Sha256 = Sha256Hex({send.Image.Memory() + kHeader, send.Image.Size() - kHeader});
  send.Name = Utf8FromPath(file.filename());
  if (firmware.Sha256 && send.Sha256 != *firmware.Sha256) {
    throw ECliError(TExitStatus::Usage, "\"" + Utf8FromPath(file) + "\" is not the firmware the plan names (SHA-256 " +
                                            *firmware.Sha256 + ")");
  }
  return send;
}

TControlId PrintButton(const std::string& interface) {
  if (interface == "serial") return btnCOM;
  if (interface == "usb") return btnUSBTest;
  if (interface == "network") return btnETHTest;
  return btnLPTTest;
}

const TPrintTest& PrintTestOf(const std::string& interface) {
  for (const TPrintTest& test : PrintTests) {
    if (test.Interface == interface) return test;
  }
  return ParallelPrintTest;
}

// A queue for a step: the plan's, else --queue.
std::string StepQueue(const TRun& run, const std::optional<std::string>& planned, const std::string& step) {
  if (planned) return CheckedQueue(run, *planned);
  const std::optional<std::string> given = GivenValue(run, "queue");
  if (!given) Misuse(run, "the plan names no queue for " + step + ": give one with --queue");
  return CheckedQueue(run, *given);
}

class TBringUp {
 public:
  TBringUp(TRun& run, const TStationPlan& plan, TCliSession& session, const TReadingTarget& identity)
      : run_(run), plan_(plan), session_(session), identity_(identity) {}

  // Every step of the plan, in its order; false when it could not go on.
  bool Run(std::optional<TFirmwareToSend>& firmware, const std::map<std::string, std::string>& queues,
           const std::vector<TByteBuffer>& prints) {
    if (!Identify()) return false;
    if (firmware && !Step("firmware", btnUpdateFW, [&] {
          TJsonObject ignored;
          std::string text;
          TMemoryStream image;
          image.CopyFrom(firmware->Image);
          image.SetPosition(0);
          firmware->Image.SetPosition(0);
          try {
            VerifiedDownload(session_, queues.at("firmware"), std::move(image), firmware->Sha256, firmware->Name,
                             identity_, plan_.Firmware->Version, Timeout(), ignored, text);
          } catch (const ECliError& error) {
            text += std::string(error.what()) + "\n";
          }
          return text;
        })) {
      return false;
    }
    for (std::size_t i = 0; i < plan_.Prints.size(); ++i) {
      const TPlanPrint& print = plan_.Prints[i];
      const std::string name = Utf8FromPath(PathFromUtf8(print.File).filename());
      if (!Step("print " + print.Interface, PrintButton(print.Interface), [&] {
            if (print.Interface == "serial") {
              const TSerialTarget port =
                  CheckedPort(run_, print.Port.value_or(identity_.Serial() ? identity_.PortPath : std::string()));
              try {
                session_.TransferOverSerial(port, print.Baud.value_or(identity_.Serial() ? identity_.BaudRate : 19200),
                                            prints[i], name);
              } catch (const ECliError& error) {
                return std::string(error.what()) + "\n";
              }
            } else {
              const TPrintTest& test = PrintTestOf(print.Interface);
              session_.SubmitPrintTest(test, queues.at("print " + std::to_string(i)), test.JobName, prints[i], name);
              session_.WaitForJobs();
            }
            return Verify("after the print test");
          })) {
        return false;
      }
    }
    if (plan_.Parameters && !Step("parameters", btnSBaseSet, [&] {
          const TPlanParameters& parameters = *plan_.Parameters;
          const auto block = BuildBaseParameterBlock(parameters.Values);
          const auto reprint = BuildReprintCommand(parameters.Reprint);
          const auto beep = BuildBeepAfterPrintCommand(parameters.BeepAfterPrint);
          const std::string& queue = queues.at("parameters");
          session_.SubmitBuffer("firmware", queue, BaseParameterJobName, TByteBuffer(block.begin(), block.end()));
          session_.SubmitBuffer("firmware", queue, ReprintJobName, TByteBuffer(reprint.begin(), reprint.end()));
          session_.SubmitBuffer("firmware", queue, BeepAfterPrintJobName, TByteBuffer(beep.begin(), beep.end()));
          session_.WaitForJobs();
          return std::string();
        })) {
      return false;
    }
    if (plan_.CutterCount && !Step("cutter-test", btnTest_Cutter, [&] {
          session_.SubmitBuffer("firmware", queues.at("cutter-test"), CutterTestJobName,
                                CutterTestBlock(*plan_.CutterCount));
          session_.WaitForJobs();
          return std::string();
        })) {
      return false;
    }
    if (plan_.BlackBlock && !Step("black-block", btnBlackBlock_Test, [&] {
          const std::string name = Utf8FromPath(PathFromUtf8(plan_.BlackBlock->File).filename());
          session_.SubmitPrintTest(BlackBlockPrintTest, queues.at("black-block"), BlackBlockPrintTest.JobName,
                                   prints.back(), name);
          session_.WaitForJobs();
          return Verify("after the black block");
        })) {
      return false;
    }
    if (plan_.FinalReady && !Step("final reading", btnReadStatus, [&] {
          const TStatusReading reading = session_.ReadIdentity(identity_);
          return "final reading: " + ReadingText(reading);
        })) {
      return false;
    }
    return true;
  }

  const std::string& Stopped() const { return stopped_; }

 private:
  std::chrono::milliseconds Timeout() const {
    const std::optional<std::string> given = GivenValue(run_, "timeout");
    return std::chrono::seconds(given ? std::stoul(*given) : 300);
  }

  void Say(const std::string& text) {
    if (run_.Json || text.empty()) return;
    run_.Out << text << std::flush;
  }

  // Runs one step unless a stop came; false when it cannot go on.
  // Each step's deliveries and readings go under the control the window would use, so
  // the record knows the steps for what they are.
  bool Step(const std::string& name, TControlId button, const std::function<std::string()>& step) {
    if (session_.StopsSoFar() > 0) {
      stopped_ = "stopped before " + name;
      return false;
    }
    session_.UseButton(ControlName(button));
    const std::size_t before = session_.Deliveries().size();
    std::string said = step();
    const std::vector<TJobEvent> deliveries = session_.Deliveries();
    std::string lines;
    for (std::size_t i = before; i < deliveries.size(); ++i) lines += "  " + DeliveryText(deliveries[i]) + "\n";
    if (!said.empty()) said = "  " + said;
    Say(name + ":\n" + lines + said);
    if (session_.StopsSoFar() > 0) {
      stopped_ = "stopped during " + name;
      return false;
    }
    return true;
  }

  // The plan's reading after a print: the printer may have run out of paper on it.
  std::string Verify(const char* when) {
    if (!plan_.Verify) return {};
    const TStatusReading reading = session_.ReadIdentity(identity_, session_.LastDelivery());
    return std::string("reading ") + when + ": " + ReadingText(reading);
  }

  bool Identify() {
    session_.UseButton(ControlName(btnReadStatus));
    const TStatusReading reading = session_.ReadIdentity(identity_);
    Say("identify:\n  " + ReadingText(reading));
    if (reading.Outcome == TReadingOutcome::Stopped) {
      stopped_ = "stopped while identifying the unit";
      return false;
    }
    if (reading.Outcome != TReadingOutcome::Answered) {
      throw ECliError(TExitStatus::UnitUnfinished, "cannot identify the unit: " + ReadingProblem(reading));
    }
    if (HoldsData(reading.State)) {
      throw ECliError(TExitStatus::UnitUnfinished,
                      "the printer would hold what it is sent (not ready: " + NotReadyText(reading.State) +
                          "); nothing sent");
    }
    if (reading.Identity.SerialNumber.empty()) {
      throw ECliError(TExitStatus::UnitUnfinished, "the printer gives no serial number: no unit to bring up");
    }
    run_.Result.Add("serial_number", ShownText(reading.Identity.SerialNumber));
    return true;
  }

  TRun& run_;
  const TStationPlan& plan_;
  TCliSession& session_;
  TReadingTarget identity_;
  std::string stopped_;
};

}  // namespace

void RunBringUp(TRun& run) {
  NoPositionals(run);
  TStationPlan plan;
  try {
    plan = ReadStationPlan(PathFromUtf8(RequiredValue(run, "plan")));
  } catch (const EPlanError& error) {
    throw ECliError(TExitStatus::Usage, std::string("the plan is refused: ") + error.what());
  }
  if (run.Args.Has("port") && run.Args.Has("host")) Misuse(run, "give --port or --host, not both");
  if (!run.Args.Has("port") && run.Args.Has("baud")) Misuse(run, "--baud goes with --port");
  if (const std::optional<std::string> timeout = GivenValue(run, "timeout")) {
    unsigned seconds = 0;
    const auto [end, ec] = std::from_chars(timeout->data(), timeout->data() + timeout->size(), seconds);
    if (ec != std::errc() || end != timeout->data() + timeout->size() || seconds == 0 || seconds > 86'400) {
      Misuse(run, "--timeout takes whole seconds from 1 to 86400, not \"" + *timeout + "\"");
    }
  }
  // The identity path: as given, else the station's.
  const TStationFolders folders = CliFolders(run.Environment);
  const TStationSettings settings = ReadStationSettings(StationSettingsFile(folders.Station));
  TReadingTarget identity;
  if (run.Args.Has("port")) {
    identity = PortTarget(run, RequiredValue(run, "port"), SerialBaudRate(run));
  } else if (run.Args.Has("host")) {
    identity = HostTarget(run, "host");
  } else if (settings.IdentityPort) {
    identity = PortTarget(run, *settings.IdentityPort, SerialBaudRate(run));
  } else {
    Misuse(run, "give the unit's identity path with --port (or --host), or set it in the station's settings");
  }

  // Every input checked before anything is sent: the queues, the files.
  std::optional<TFirmwareToSend> firmware;
  std::map<std::string, std::string> queues;
  if (plan.Firmware) {
    firmware = PrepareFirmware(run, *plan.Firmware);
    queues["firmware"] = StepQueue(run, plan.Firmware->Queue, "the firmware");
  }
  std::vector<TByteBuffer> files;
  for (std::size_t i = 0; i < plan.Prints.size(); ++i) {
    const TPlanPrint& print = plan.Prints[i];
    files.push_back(LoadFile(TestFileNamed(run, print.File, "*.bin")));
    if (print.Interface != "serial") queues["print " + std::to_string(i)] = StepQueue(run, print.Queue, "a print test");
  }
  if (plan.Parameters) queues["parameters"] = StepQueue(run, plan.Parameters->Queue, "the factory parameters");
  if (plan.CutterCount) queues["cutter-test"] = StepQueue(run, plan.CutterQueue, "the cutter test");
  if (plan.BlackBlock) {
    files.push_back(LoadFile(TestFileNamed(run, plan.BlackBlock->File, "*.rtt")));
    queues["black-block"] = StepQueue(run, plan.BlackBlock->Queue, "the black block");
  }

  TSessionOptions options = SessionOptions(run, "bringup");
  // Each job is followed to its end (a reading after it would tell nothing before), for
  // as long as the plan lets a job stay pending.
  options.Wait = true;
  options.Timeout = plan.PendingLimit;
  options.OwnsUnit = true;
  options.Plan = plan;
  TCliSession& session = StartSession(run, std::move(options));
  run.DeliveriesSaid = true;
  TBringUp bringUp(run, plan, session, identity);
  const bool through = bringUp.Run(firmware, queues, files);

  const std::optional<TUnitRecord> record = session.OpenUnitRecord();
  if (!through) {
    // Stopped: the unit stays unfinished, with every step it finished.
    session.CloseUnit(TCloseReason::Interrupted);
    throw ECliError(TExitStatus::Interrupted, bringUp.Stopped() + "; the unit is unfinished");
  }
  if (!record) throw ECliError(TExitStatus::UnitUnfinished, "the unit's record cannot be read to judge it");
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  const TJudgement judgement = JudgeUnit(*record, plan, now);
  std::vector<std::string> steps;
  std::string text = "verdict: " + std::string(UnitVerdictName(judgement.Verdict)) + "\n";
  for (const TStepJudgement& step : judgement.Steps) {
    TJsonObject object;
    object.Add("step", step.Step).Add("verdict", StepVerdictName(step.Verdict));
    if (!step.Reason.empty()) object.Add("reason", step.Reason);
    if (!step.Note.empty()) object.Add("note", step.Note);
    steps.push_back(object.Text());
    text += "  " + step.Step + ": " + StepVerdictName(step.Verdict) + (step.Reason.empty() ? "" : " (" + step.Reason + ")") +
            (step.Note.empty() ? "" : " [" + step.Note + "]") + "\n";
  }
  run.Result.Add("unit", static_cast<std::uint64_t>(record->Unit.Id));
  run.Result.Add("verdict", UnitVerdictName(judgement.Verdict)).AddRaw("steps", JsonArray(steps));
  run.Text += text;
  switch (judgement.Verdict) {
    case TUnitVerdict::Passed: return;
    case TUnitVerdict::Failed: throw ECliError(TExitStatus::UnitFailed, "the unit failed the plan");
    case TUnitVerdict::Incomplete:
      throw ECliError(TExitStatus::UnitUnfinished, "the plan could not be carried through: the verdict is open");
  }
}

}  // namespace talven::cli
