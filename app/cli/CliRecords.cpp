// talven-cli asking the station's unit records: units, and one unit's whole record; and
// closing the unit on the bench.
#include <filesystem>
#include <optional>
#include <system_error>

#include "app/StationPlan.h"
#include "app/cli/CliInputs.h"
#include "app/cli/CliLine.h"
#include "common/JsonText.h"
#include "records/RecordsQuery.h"
#include "records/UnitRecords.h"

namespace talven::cli {

namespace {

using enum TControlId;
namespace fs = std::filesystem;

// ---- the unit records ----------------------------------------------------------------

// The station's records, read-only; nullopt when none were ever written.
std::optional<TSqliteConnection> OpenRecords(const TRun& run) {
  const fs::path file = RecordsFile(CliFolders(run.Environment).Records);
  std::error_code ec;
  if (!fs::exists(file, ec)) return std::nullopt;
  try {
    return std::optional<TSqliteConnection>(std::in_place, file, std::chrono::seconds(2), true);
  } catch (const ERecordsError& error) {
    throw ECliError(TExitStatus::TransferFailed, "cannot read the unit records: " + std::string(error.what()));
  }
}

std::string Csv(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (const char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

TJsonObject UnitJson(const TUnitRow& unit) {
  TJsonObject object;
  object.Add("unit", static_cast<std::uint64_t>(unit.Id));
  if (!unit.Station.empty()) object.Add("station", unit.Station);
  if (unit.SerialNumber) object.Add("serial_number", *unit.SerialNumber);
  object.Add("identified", unit.SerialNumber.has_value());
  if (!unit.Model.empty()) object.Add("model", unit.Model);
  if (!unit.Maker.empty()) object.Add("maker", unit.Maker);
  if (!unit.Firmware.empty()) object.Add("firmware", unit.Firmware);
  if (!unit.Path.empty()) object.Add("identified_on", unit.Path);
  object.Add("state", unit.State);
  if (!unit.CloseReason.empty()) object.Add("close_reason", unit.CloseReason);
  object.Add("opened", unit.OpenedAt);
  if (!unit.ClosedAt.empty()) object.Add("closed", unit.ClosedAt);
  object.Add("opened_by", unit.OpenedBy).Add("operator", unit.Operator);
  object.Add("steps", static_cast<std::uint64_t>(unit.Steps))
      .Add("steps_done", static_cast<std::uint64_t>(unit.StepsDone))
      .Add("steps_failed", static_cast<std::uint64_t>(unit.StepsFailed))
      .Add("steps_assumed", static_cast<std::uint64_t>(unit.StepsAssumed));
  if (!unit.Verdict.empty()) object.Add("verdict", unit.Verdict);
  if (!unit.VerdictDetail.empty()) object.AddRaw("verdict_steps", unit.VerdictDetail);
  return object;
}

std::string Who(const TUnitRow& unit) {
  std::string who = unit.SerialNumber ? *unit.SerialNumber : std::string("(unidentified)");
  std::string about;
  for (const std::string* part : {&unit.Model, &unit.Maker}) {
    if (!part->empty()) about += (about.empty() ? "" : ", ") + *part;
  }
  if (!unit.Firmware.empty()) about += (about.empty() ? "" : ", ") + std::string("firmware ") + unit.Firmware;
  return about.empty() ? who : who + " (" + about + ")";
}

// "unit 41", or from the line database "unit L3-S07/41".
std::string UnitName(const TUnitRow& unit) {
  return "unit " + (unit.Station.empty() ? std::string() : unit.Station + "/") + std::to_string(unit.Id);
}

std::optional<std::int64_t> TimeOption(const TRun& run, std::string_view option, bool endOfDay) {
  const std::optional<std::string> text = GivenValue(run, option);
  if (!text) return std::nullopt;
  const std::optional<std::int64_t> ms = ParseIsoTime(*text, endOfDay);
  if (!ms) {
    Misuse(run, "--" + std::string(option) + " takes an ISO 8601 date or date-time (2026-12-13, 2026-12-13T10:31, "
                "2026-12-13T10:31:00+08:00), not \"" + *text + "\"");
  }
  return ms;
}

std::string StepText(const TStepRow& step) {
  std::string text = "  " + step.StartedAt + "  " + step.Step + " (" + step.JobName + ")";
  text += step.Interface == "serial" ? " on " + step.Port : " to " + (step.Queue.empty() ? "no queue" : step.Queue);
  if (!step.File.empty()) text += ", " + step.File;
  if (!step.Sha256.empty()) text += " sha256 " + step.Sha256.substr(0, 12) + "…";
  if (step.JobsSent) {
    text += ", " + std::to_string(*step.JobsSent) + " jobs sent, " + std::to_string(step.JobsFailed.value_or(0)) +
            " failed";
  } else {
    text += ", " + std::to_string(step.Bytes) + " of " + std::to_string(step.Total) + " bytes";
  }
  text += ", " + (step.Outcome.empty() ? std::string("under way") : step.Outcome);
  if (!step.Verify.empty()) text += ", firmware " + step.FirmwareBefore + " -> " + step.FirmwareAfter + " (" + step.Verify + ")";
  text += step.Confirmed ? ", confirmed" : ", assumed";
  if (!step.Detail.empty()) text += " (" + step.Detail + ")";
  return text + "\n";
}

}  // namespace

void RunUnits(TRun& run) {
  NoPositionals(run);
  if (run.Args.Has("json") && run.Args.Has("csv")) Misuse(run, "give --json or --csv, not both");
  TUnitFilter filter;
  filter.SerialNumber = GivenValue(run, "serial");
  filter.SinceMs = TimeOption(run, "since", false);
  filter.UntilMs = TimeOption(run, "until", true);
  const bool line = run.Args.Has("line");
  std::vector<TUnitRow> units;
  if (line) {
    units = LineUnits(run, filter);
  } else if (std::optional<TSqliteConnection> db = OpenRecords(run)) {
    try {
      units = ListUnits(*db, filter);
    } catch (const ERecordsError& error) {
      throw ECliError(TExitStatus::TransferFailed, "cannot read the unit records: " + std::string(error.what()));
    }
  }
  std::vector<std::string> json;
  for (const TUnitRow& unit : units) json.push_back(UnitJson(unit).Text());
  run.Result.AddRaw("units", JsonArray(json));
  if (run.Args.Has("csv")) {
    run.Out << (line ? "station," : "")
            << "unit,serial_number,model,maker,firmware,state,close_reason,opened,closed,steps,steps_done,"
               "steps_failed,steps_assumed,operator,verdict\n";
    for (const TUnitRow& unit : units) {
      if (line) run.Out << Csv(unit.Station) << ',';
      run.Out << unit.Id << ',' << Csv(unit.SerialNumber.value_or("")) << ',' << Csv(unit.Model) << ','
              << Csv(unit.Maker) << ',' << Csv(unit.Firmware) << ',' << unit.State << ',' << unit.CloseReason << ','
              << unit.OpenedAt << ',' << unit.ClosedAt << ',' << unit.Steps << ',' << unit.StepsDone << ','
              << unit.StepsFailed << ',' << unit.StepsAssumed << ',' << Csv(unit.Operator) << ',' << unit.Verdict
              << "\n";
    }
    return;
  }
  if (run.Json) return;
  if (units.empty()) run.Out << (line ? "no units in the line database" : "no units in the records");
  for (const TUnitRow& unit : units) {
    run.Out << UnitName(unit) << ": " << Who(unit) << ", " << unit.State
            << (unit.CloseReason.empty() ? "" : " (" + unit.CloseReason + ")") << ", opened " << unit.OpenedAt
            << (unit.ClosedAt.empty() ? "" : ", closed " + unit.ClosedAt) << "; " << unit.Steps << " step(s): "
            << unit.StepsDone << " done, " << unit.StepsFailed << " failed, " << unit.StepsAssumed
            << " only assumed" << (unit.Verdict.empty() ? "" : "; verdict " + unit.Verdict) << "\n";
  }
  if (units.empty()) run.Out << "\n";
}

void RunUnit(TRun& run) {
  const std::vector<std::string>& words = run.Args.Positionals;
  if (words.empty()) Misuse(run, "SERIAL is missing (or \"close\")");
  if (words.size() > 1) Misuse(run, "one SERIAL only; unexpected \"" + words[1] + "\"");
  const bool line = run.Args.Has("line");
  if (words[0] == "close" && run.Args.PositionalsBeforeEnd > 0) {
    if (line) Misuse(run, "the unit on the bench is closed at the station, not with --line");
    TCliSession& session = StartSession(run, SessionOptions(run, ControlName(btnNextUnit)));
    session.CloseUnit();
    run.Result.Add("closed", true);
    if (!run.Json) run.Text += "the unit on the bench is closed\n";
    return;
  }
  const std::string serial = words[0];
  std::vector<TUnitRecord> records;
  if (line) {
    records = LineRecordsOf(run, serial);
  } else if (std::optional<TSqliteConnection> db = OpenRecords(run)) {
    try {
      records = UnitRecords(*db, serial);
    } catch (const ERecordsError& error) {
      throw ECliError(TExitStatus::TransferFailed, "cannot read the unit records: " + std::string(error.what()));
    }
  }
  if (records.empty()) {
    throw ECliError(TExitStatus::UnknownTarget, "no unit with serial number \"" + serial + "\" in the " +
                                                    (line ? "line database" : "records"));
  }
  std::vector<std::string> json;
  for (const TUnitRecord& record : records) {
    TJsonObject unit = UnitJson(record.Unit);
    std::vector<std::string> steps;
    for (const TStepRow& step : record.Steps) {
      TJsonObject s;
      s.Add("step", step.Step).Add("button", step.Button).Add("program", step.Program.empty() ? "talven" : step.Program);
      s.Add("operator", step.Operator).Add("action", static_cast<std::uint64_t>(step.Action));
      s.Add("interface", step.Interface);
      if (!step.Queue.empty()) s.Add("queue", step.Queue);
      if (!step.Port.empty()) s.Add("port", step.Port).Add("baud", static_cast<std::uint64_t>(step.Baud));
      s.Add("job_name", step.JobName);
      if (!step.File.empty()) s.Add("file", step.File);
      if (!step.Sha256.empty()) s.Add("sha256", step.Sha256);
      if (step.JobsSent) {
        s.Add("jobs_sent", static_cast<std::uint64_t>(*step.JobsSent))
            .Add("jobs_failed", static_cast<std::uint64_t>(step.JobsFailed.value_or(0)));
      } else {
        s.Add("bytes", static_cast<std::uint64_t>(step.Bytes)).Add("total", static_cast<std::uint64_t>(step.Total));
      }
      if (step.JobId > 0) s.Add("job_id", static_cast<std::uint64_t>(step.JobId));
      if (!step.Outcome.empty()) s.Add("outcome", step.Outcome);
      s.Add("final", step.Final);
      if (!step.Detail.empty()) s.Add("detail", step.Detail);
      s.Add("started", step.StartedAt);
      if (!step.EndedAt.empty()) s.Add("ended", step.EndedAt);
      s.Add("confirmed", step.Confirmed);
      if (!step.Verify.empty()) {
        if (!step.FirmwareBefore.empty()) s.Add("firmware_before", step.FirmwareBefore);
        if (!step.FirmwareAfter.empty()) s.Add("firmware_after", step.FirmwareAfter);
        s.Add("verify", step.Verify);
      }
      steps.push_back(s.Text());
    }
    std::vector<std::string> readings;
    for (const TReadingRow& reading : record.Readings) {
      TJsonObject r;
      r.Add("time", reading.Time).Add("program", reading.Program.empty() ? "talven" : reading.Program);
      r.Add("identity_path", reading.IdentityPath).AddRaw("reading", reading.Fields);
      readings.push_back(r.Text());
    }
    unit.AddRaw("steps_in_order", JsonArray(steps)).AddRaw("readings", JsonArray(readings));
    json.push_back(unit.Text());
    if (!run.Json) {
      const TUnitRow& u = record.Unit;
      run.Text += UnitName(u) + ": " + Who(u) + ", " + u.State +
                  (u.CloseReason.empty() ? "" : " (" + u.CloseReason + ")") + ", opened " + u.OpenedAt +
                  (u.ClosedAt.empty() ? "" : ", closed " + u.ClosedAt) +
                  (u.Verdict.empty() ? "" : "; verdict " + u.Verdict + " (each step's with --json)") + "\n";
      for (const TStepRow& step : record.Steps) run.Text += StepText(step);
      for (const TReadingRow& reading : record.Readings) {
        run.Text += "  " + reading.Time + "  reading on " + reading.Path + ": " + reading.Outcome +
                    (reading.Ready ? (*reading.Ready ? ", ready" : ", not ready") : "") +
                    (reading.Firmware.empty() ? "" : ", firmware " + reading.Firmware) + "\n";
      }
    }
  }
  run.Result.Add("serial_number", serial).AddRaw("units", JsonArray(json));
}

}  // namespace talven::cli
