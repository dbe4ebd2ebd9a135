#include "app/StationPlan.h"

#include <algorithm>
#include <functional>

#include "common/JsonText.h"
#include "common/Utf8Path.h"
#include "parameters/FactoryParameters.h"
#include "records/UnitSummary.h"
#include "status/PrinterQuestions.h"

namespace talven {

namespace {

using TSteps = std::vector<TStepRow>;

TStepJudgement Named(std::string step) { return {std::move(step), TStepVerdict::NotDone, {}, {}}; }

TStepJudgement Refused(std::string step, std::string why) {
  return {std::move(step), TStepVerdict::Failed, std::move(why), {}};
}

const TStepRow* Last(const TSteps& steps, const std::function<bool(const TStepRow&)>& wanted) {
  const TStepRow* last = nullptr;
  for (const TStepRow& step : steps) {
    if (wanted(step)) last = &step;
  }
  return last;
}

// A step's verdict as far as its delivery goes: nullopt once it went out whole.
std::optional<TStepJudgement> Delivered(const TStepRow& step, const TStationPlan& plan, std::int64_t nowMs,
                                        TStepJudgement judged) {
  if (!step.Final) {
    const std::int64_t waited = nowMs - step.StartedMs;
    if (waited > std::chrono::duration_cast<std::chrono::milliseconds>(plan.PendingLimit).count()) {
      judged.Verdict = TStepVerdict::NotVerified;
      judged.Reason = "its job was still pending after " + std::to_string(plan.PendingLimit.count()) + " s";
    } else {
      judged.Verdict = TStepVerdict::Going;
      judged.Reason = "under way";
    }
    return judged;
  }
  if (step.Outcome == "still-waiting") {
    // The spooler still held it when following ended: nothing says it failed.
    judged.Verdict = TStepVerdict::NotVerified;
    judged.Reason = "its job was still pending when following it ended";
    return judged;
  }
  if (!OutcomeDone(step.Outcome)) {
    judged.Verdict = TStepVerdict::Failed;
    judged.Reason = step.Outcome + (step.Detail.empty() ? "" : " (" + step.Detail + ")");
    return judged;
  }
  return std::nullopt;
}

// The reading made to verify `step`, else the first on the identity path after it ended.
const TReadingRow* ReadingAfter(const TUnitRecord& record, const TStepRow& step) {
  for (const TReadingRow& reading : record.Readings) {
    if (reading.VerifiesJob == step.Job && reading.VerifiesRun == step.Run) return &reading;
  }
  const std::int64_t ended = step.EndedMs.value_or(step.StartedMs);
  for (const TReadingRow& reading : record.Readings) {
    if (reading.IdentityPath && reading.TimeMs >= ended) return &reading;
  }
  return nullptr;
}

// What a reading says of a printer that must be ready: failed for one that holds its data
// (paper out, cover open, an error); a roll near its end is said and passes.
void JudgeReady(const TReadingRow& reading, const std::string& when, TStepJudgement& judged) {
  if (reading.Outcome != "answered") {
    judged.Verdict = TStepVerdict::NotVerified;
    judged.Reason = "the reading " + when + ": " + reading.Outcome;
    return;
  }
  const std::string& reasons = reading.NotReady;
  if (!reasons.empty() && reasons != "near-end") {
    judged.Verdict = TStepVerdict::Failed;
    std::string without = reasons;
    if (const std::size_t at = without.find("near-end,"); at != std::string::npos) without.erase(at, 9);
    if (const std::size_t at = without.find(",near-end"); at != std::string::npos) without.erase(at, 9);
    judged.Reason = "not ready " + when + ": " + without;
    return;
  }
  judged.Verdict = TStepVerdict::Passed;
  if (reasons == "near-end") judged.Note = "paper near its end";
}

}  // namespace

const char* StepVerdictName(TStepVerdict verdict) {
  switch (verdict) {
    case TStepVerdict::Passed: return "passed";
    case TStepVerdict::Failed: return "failed";
    case TStepVerdict::NotDone: return "not-done";
    case TStepVerdict::NotVerified: return "not-verified";
    case TStepVerdict::Going: return "going";
  }
  return "not-done";
}

const char* UnitVerdictName(TUnitVerdict verdict) {
  switch (verdict) {
    case TUnitVerdict::Passed: return "passed";
    case TUnitVerdict::Failed: return "failed";
    case TUnitVerdict::Incomplete: return "incomplete";
  }
  return "incomplete";
}

TJudgement JudgeUnit(const TUnitRecord& record, const TStationPlan& plan, std::int64_t nowMs) {
  TJudgement judgement;
  const TSteps& steps = record.Steps;

  if (plan.Firmware) {
    TStepJudgement judged = Named("firmware");
    const TStepRow* step = Last(steps, [](const TStepRow& s) { return s.Step == "firmware"; });
    if (step == nullptr) {
      judged.Reason = "no download";
    } else if (const std::optional<TStepJudgement> delivered = Delivered(*step, plan, nowMs, judged)) {
      judged = *delivered;
    } else if (plan.Firmware->Sha256 && step->Sha256 != *plan.Firmware->Sha256) {
      judged.Verdict = TStepVerdict::Failed;
      judged.Reason = "another file was sent (" + (step->File.empty() ? step->Sha256 : step->File) + ")";
    } else {
      std::string after = step->FirmwareAfter;
      if (after.empty()) {
        if (const TReadingRow* reading = ReadingAfter(record, *step)) after = reading->Firmware;
      }
      if (after.empty()) {
        judged.Verdict = TStepVerdict::NotVerified;
        judged.Reason = "the version after the download was not read";
      } else if (after != plan.Firmware->Version) {
        judged.Verdict = TStepVerdict::Failed;
        judged.Reason = "firmware " + after + " after the download, not " + plan.Firmware->Version;
      } else {
        judged.Verdict = TStepVerdict::Passed;
      }
    }
    judgement.Steps.push_back(judged);
  }

  for (const TPlanPrint& print : plan.Prints) {
    const std::string file = Utf8FromPath(PathFromUtf8(print.File).filename());
    TStepJudgement judged = Named("print " + print.Interface);
    const TStepRow* step = Last(steps, [&](const TStepRow& s) {
      return s.Step == "print" && s.Interface == print.Interface && s.File == file;
    });
    if (step == nullptr) {
      judged.Reason = "no " + print.Interface + " print test of " + file;
    } else if (const std::optional<TStepJudgement> delivered = Delivered(*step, plan, nowMs, judged)) {
      judged = *delivered;
    } else if (!plan.Verify) {
      judged.Verdict = TStepVerdict::Passed;
    } else if (const TReadingRow* reading = ReadingAfter(record, *step)) {
      JudgeReady(*reading, "after the print test", judged);
    } else {
      judged.Verdict = TStepVerdict::NotVerified;
      judged.Reason = "no reading after the print test";
    }
    judgement.Steps.push_back(judged);
  }

  if (plan.Parameters) {
    TStepJudgement judged = Named("parameters");
    const TStepRow* last = Last(steps, [](const TStepRow& s) { return s.Step == "parameters"; });
    if (last == nullptr) {
      judged.Reason = "the factory parameters were not written";
    } else {
      const auto block = BuildBaseParameterBlock(plan.Parameters->Values);
      const auto reprint = BuildReprintCommand(plan.Parameters->Reprint);
      const auto beep = BuildBeepAfterPrintCommand(plan.Parameters->BeepAfterPrint);
      const std::pair<const char*, std::string> wanted[] = {{BaseParameterJobName, HexBytes(block)},
                                                            {ReprintJobName, HexBytes(reprint)},
                                                            {BeepAfterPrintJobName, HexBytes(beep)}};
      judged.Verdict = TStepVerdict::Passed;
      for (const auto& [jobName, command] : wanted) {
        const TStepRow* job = Last(steps, [&](const TStepRow& s) {
          return s.Step == "parameters" && s.Run == last->Run && s.Action == last->Action && s.JobName == jobName;
        });
        if (job == nullptr) {
          judged = Refused("parameters", std::string(jobName) + " was not sent");
          break;
        }
        if (const std::optional<TStepJudgement> delivered = Delivered(*job, plan, nowMs, judged)) {
          judged = *delivered;
          judged.Reason = std::string(jobName) + ": " + judged.Reason;
          if (judged.Verdict == TStepVerdict::Failed) break;
          continue;
        }
        // What was sent, not read back: the printer cannot be asked its parameters.
        if (job->Command != command) {
          judged = Refused("parameters", std::string(jobName) + " sent " + job->Command + ", the plan's is " + command);
          break;
        }
      }
    }
    judgement.Steps.push_back(judged);
  }

  if (plan.CutterCount) {
    TStepJudgement judged = Named("cutter-test");
    const TStepRow* step = Last(steps, [](const TStepRow& s) { return s.Step == "cutter-test"; });
    if (step == nullptr) {
      judged.Reason = "no counted cutter test";
    } else if (const std::optional<TStepJudgement> delivered = Delivered(*step, plan, nowMs, judged)) {
      judged = *delivered;
    } else if (step->Total != std::int64_t{*plan.CutterCount} * 4) {
      judged.Verdict = TStepVerdict::Failed;
      judged.Reason = std::to_string(step->Total / 4) + " cuts, the plan asks for " + std::to_string(*plan.CutterCount);
    } else {
      judged.Verdict = TStepVerdict::Passed;
    }
    judgement.Steps.push_back(judged);
  }

  if (plan.BlackBlock) {
    const std::string file = Utf8FromPath(PathFromUtf8(plan.BlackBlock->File).filename());
    TStepJudgement judged = Named("black-block");
    const TStepRow* step = Last(steps, [&](const TStepRow& s) { return s.Step == "black-block" && s.File == file; });
    if (step == nullptr) {
      judged.Reason = "no black-block print of " + file;
    } else if (const std::optional<TStepJudgement> delivered = Delivered(*step, plan, nowMs, judged)) {
      judged = *delivered;
    } else {
      judged.Verdict = TStepVerdict::Passed;
    }
    judgement.Steps.push_back(judged);
  }

  if (plan.FinalReady) {
    TStepJudgement judged = Named("final reading");
    std::int64_t lastEnd = 0;
    for (const TStepRow& step : steps) lastEnd = std::max(lastEnd, step.EndedMs.value_or(step.StartedMs));
    const TReadingRow* final = nullptr;
    for (const TReadingRow& reading : record.Readings) {
      if (reading.IdentityPath && reading.TimeMs >= lastEnd) final = &reading;
    }
    if (final == nullptr) {
      judged.Reason = "no reading after the last step";
    } else {
      JudgeReady(*final, "at the end", judged);
    }
    judgement.Steps.push_back(judged);
  }

  const auto any = [&](TStepVerdict verdict) {
    return std::any_of(judgement.Steps.begin(), judgement.Steps.end(),
                       [verdict](const TStepJudgement& s) { return s.Verdict == verdict; });
  };
  judgement.Verdict = any(TStepVerdict::Failed) ? TUnitVerdict::Failed
                      : std::all_of(judgement.Steps.begin(), judgement.Steps.end(),
                                    [](const TStepJudgement& s) { return s.Verdict == TStepVerdict::Passed; })
                          ? TUnitVerdict::Passed
                          : TUnitVerdict::Incomplete;
  return judgement;
}

std::string StepWords(const std::string& step) {
  static const std::pair<const char*, const char*> kWords[] = {
      {"firmware", "固件"},          {"print serial", "串口打印"}, {"print parallel", "并口打印"},
      {"print usb", "USB打印"},      {"print network", "网口打印"}, {"parameters", "参数"},
      {"cutter-test", "切刀"},       {"black-block", "反黑"},      {"final reading", "最终状态"},
  };
  for (const auto& [name, words] : kWords) {
    if (step == name) return words;
  }
  return step;
}

TJudge PlanJudge(const std::optional<TStationPlan>& plan) {
  if (!plan) return {};
  return [plan = *plan](const TUnitRecord& record) -> std::optional<TVerdictWords> {
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    const TJudgement judgement = JudgeUnit(record, plan, now);
    TVerdictWords words;
    words.Verdict = UnitVerdictName(judgement.Verdict);
    std::string detail = "[";
    std::string failed;
    for (const TStepJudgement& step : judgement.Steps) {
      if (detail.size() > 1) detail += ',';
      detail += "{\"step\":" + JsonString(step.Step) + ",\"verdict\":" + JsonString(StepVerdictName(step.Verdict));
      if (!step.Reason.empty()) detail += ",\"reason\":" + JsonString(step.Reason);
      if (!step.Note.empty()) detail += ",\"note\":" + JsonString(step.Note);
      detail += "}";
      if (step.Verdict == TStepVerdict::Failed) failed += (failed.empty() ? "" : "、") + StepWords(step.Step);
    }
    words.Detail = detail + "]";
    switch (judgement.Verdict) {
      case TUnitVerdict::Passed: words.Brief = "合格"; break;
      case TUnitVerdict::Failed: words.Brief = "不合格：" + failed; break;
      case TUnitVerdict::Incomplete: words.Brief = "未完成"; break;
    }
    return words;
  };
}

}  // namespace talven
