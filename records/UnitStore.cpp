#include "records/UnitStore.h"

#include <array>
#include <map>
#include <set>

#include "common/LocalTime.h"
#include "records/RecordsQuery.h"
#include "procedures/Actions.h"

namespace talven {

namespace {

std::int64_t Ms(std::chrono::system_clock::time_point time) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

std::optional<std::string_view> Given(const std::string& text) {
  return text.empty() ? std::nullopt : std::optional<std::string_view>(text);
}

std::span<const std::uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The kind of step a delivery is, by the control that made it.
std::string StepOf(const TJobEvent& event) {
  static const std::map<std::string, std::string, std::less<>> kSteps = {
      {"btnUpdateFW", "firmware"},    {"btnCOM", "print"},
      {"btnLPTTest", "print"},        {"btnUSBTest", "print"},
      {"btnETHTest", "print"},        {"btnBlackBlock_Test", "black-block"},
      {"btnFeed", "feed"},            {"btnBuzzer", "buzzer"},
      {"btnCutter", "cutter"},        {"btnDrawer", "drawer"},
      {"btnSBaseSet", "parameters"},  {"btnTest_Cutter", "cutter-test"},
      {"btnCutter_Continuous", "cutter-continuous"}, {"tmrCutter", "cutter-continuous"},
      {"btnReset", "restart"},
  };
  const auto found = kSteps.find(event.Button);
  return found != kSteps.end() ? found->second : event.Button;
}

bool IsContinuousTick(const TJobEvent& event) {
  return event.JobName == ContinuousCutterJobName && (event.Button == "btnCutter_Continuous" || event.Button == "tmrCutter");
}

// What a delivery's stage says of its outcome, for the record: "" while it goes on.
std::string OutcomeOf(const TJobEvent& event) {
  if (event.Stage == TJobStage::Ended) return OutcomeName(event.Outcome);
  if (event.Stage == TJobStage::Held) return "queue-stopped";
  if (event.Stage == TJobStage::Sent) return "sent";
  return {};
}

}  // namespace

TUnitStore::TUnitStore(TSqliteConnection& db, TRecordRun run) : db_(db), run_(std::move(run)) {}

void TUnitStore::StartRun(std::chrono::system_clock::time_point time) {
  TTransaction transaction(db_);
  db_.Prepare("INSERT OR IGNORE INTO runs (run, program, operator, started_ms, owns_units) VALUES (?, ?, ?, ?, ?)")
      .Bind(1, run_.Run)
      .Bind(2, run_.Program)
      .Bind(3, run_.Operator)
      .Bind(4, Ms(time))
      .Bind(5, std::int64_t{run_.OwnsUnits ? 1 : 0})
      .Run();
  transaction.Commit();
}

void TUnitStore::EndRun(std::chrono::system_clock::time_point time) {
  TTransaction transaction(db_);
  db_.Prepare("UPDATE runs SET ended_ms = ? WHERE run = ?").Bind(1, Ms(time)).Bind(2, run_.Run).Run();
  TStatement owned = db_.Prepare("SELECT id FROM units WHERE state = 'open' AND owner_run = ?");
  owned.Bind(1, run_.Run);
  if (owned.Step()) {
    const std::int64_t unit = owned.Int(0);
    owned.Reset();
    Close(unit, TCloseReason::RunEnded, time);
  }
  transaction.Commit();
}

TOpenUnit TUnitStore::OpenUnitNow() {
  TStatement open = db_.Prepare("SELECT id, serial_number FROM units WHERE state = 'open'");
  TOpenUnit unit;
  if (open.Step()) {
    unit.Id = open.Int(0);
    unit.SerialNumber = open.OptionalText(1);
  }
  return unit;
}

TOpenUnit TUnitStore::OpenUnit() { return OpenUnitNow(); }

void TUnitStore::Close(std::int64_t unit, TCloseReason reason, std::chrono::system_clock::time_point time) {
  // The verdict it closes with is final, as the unit is.
  if (judge_) {
    if (const std::optional<TUnitRecord> record = UnitRecordById(db_, unit)) {
      if (const std::optional<TVerdictWords> words = judge_(*record)) {
        db_.Prepare("UPDATE units SET verdict = ?, verdict_detail = ? WHERE id = ?")
            .Bind(1, words->Verdict)
            .Bind(2, words->Detail)
            .Bind(3, unit)
            .Run();
      }
    }
  }
  db_.Prepare("UPDATE units SET state = ?, close_reason = ?, closed_ms = ?, closed_at = ? WHERE id = ?")
      .Bind(1, std::string_view(reason == TCloseReason::Abandoned || reason == TCloseReason::Interrupted ? "unfinished"
                                                                                                           : "closed"))
      .Bind(2, std::string_view(CloseReasonName(reason)))
      .Bind(3, Ms(time))
      .Bind(4, LocalTimestamp(time))
      .Bind(5, unit)
      .Run();
}

std::int64_t TUnitStore::OpenUnidentified(std::chrono::system_clock::time_point time) {
  db_.Prepare("INSERT INTO units (state, opened_ms, opened_at, owner_run, opened_by, operator) "
              "VALUES ('open', ?, ?, ?, ?, ?)")
      .Bind(1, Ms(time))
      .Bind(2, LocalTimestamp(time))
      .BindOptional(3, run_.OwnsUnits ? std::optional<std::string_view>(run_.Run) : std::nullopt)
      .Bind(4, run_.Program.empty() ? std::string_view("talven") : std::string_view(run_.Program))
      .Bind(5, run_.Operator)
      .Run();
  return db_.LastInsertId();
}

TOpenUnit TUnitStore::AddReading(const TReadingEntry& entry) {
  TTransaction transaction(db_);
  const TPrinterIdentity& id = entry.Reading.Identity;
  const std::string path = PathOfReading(entry.Reading.Target);
  TOpenUnit open = OpenUnitNow();
  std::optional<std::string> openRaw;
  if (open.Id != 0) {
    TStatement raw = db_.Prepare("SELECT serial_raw FROM units WHERE id = ?");
    raw.Bind(1, open.Id);
    if (raw.Step() && !raw.IsNull(0)) openRaw = raw.Blob(0);
  }
  const bool named = !id.SerialNumber.empty();
  const bool same = named && openRaw && *openRaw == id.SerialNumber;
  std::int64_t unit = open.Id;  // 0: it belongs to no unit
  if (entry.IdentityPath && named && !same) {
    if (open.Id != 0) Close(open.Id, TCloseReason::NextUnit, entry.Time);
    db_.Prepare("INSERT INTO units (serial_number, serial_raw, model, maker, firmware, path, state, opened_ms, "
                "opened_at, owner_run, opened_by, operator) VALUES (?, ?, ?, ?, ?, ?, 'open', ?, ?, ?, ?, ?)")
        .Bind(1, ShownText(id.SerialNumber))
        .BindBlob(2, Bytes(id.SerialNumber))
        .BindOptional(3, Given(ShownText(id.Model)))
        .BindOptional(4, Given(ShownText(id.Maker)))
        .BindOptional(5, Given(ShownText(id.Firmware)))
        .Bind(6, path)
        .Bind(7, Ms(entry.Time))
        .Bind(8, LocalTimestamp(entry.Time))
        .BindOptional(9, run_.OwnsUnits ? std::optional<std::string_view>(run_.Run) : std::nullopt)
        .Bind(10, run_.Program.empty() ? std::string_view("talven") : std::string_view(run_.Program))
        .Bind(11, run_.Operator)
        .Run();
    unit = db_.LastInsertId();
  } else if (named && !same) {
    // Another printer, read elsewhere: a reading of it, belonging to no unit.
    unit = 0;
  } else if (same) {
    // What it says of itself now, its firmware above all, is the latest it was read.
    db_.Prepare("UPDATE units SET model = coalesce(?, model), maker = coalesce(?, maker), "
                "firmware = coalesce(?, firmware) WHERE id = ?")
        .BindOptional(1, Given(ShownText(id.Model)))
        .BindOptional(2, Given(ShownText(id.Maker)))
        .BindOptional(3, Given(ShownText(id.Firmware)))
        .Bind(4, unit)
        .Run();
  }
  TStatement insert = db_.Prepare(
      "INSERT INTO readings (unit_id, run, program, operator, action, button, time_ms, time, path, identity_path, "
      "outcome, serial_number, serial_raw, model, maker, firmware, ready, fields, not_ready, verifies_run, "
      "verifies_job) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  if (unit != 0) {
    insert.Bind(1, unit);
  } else {
    insert.BindNull(1);
  }
  insert.Bind(2, run_.Run)
      .Bind(3, run_.Program)
      .Bind(4, run_.Operator)
      .Bind(5, static_cast<std::int64_t>(entry.Action))
      .Bind(6, entry.Button)
      .Bind(7, Ms(entry.Time))
      .Bind(8, LocalTimestamp(entry.Time))
      .Bind(9, path)
      .Bind(10, std::int64_t{entry.IdentityPath ? 1 : 0})
      .Bind(11, std::string_view(ReadingOutcomeName(entry.Reading.Outcome)))
      .BindOptional(12, Given(ShownText(id.SerialNumber)));
  if (named) {
    insert.BindBlob(13, Bytes(id.SerialNumber));
  } else {
    insert.BindNull(13);
  }
  insert.BindOptional(14, Given(ShownText(id.Model)))
      .BindOptional(15, Given(ShownText(id.Maker)))
      .BindOptional(16, Given(ShownText(id.Firmware)));
  if (entry.Reading.StateKnown) {
    insert.Bind(17, std::int64_t{IsReady(entry.Reading.State) ? 1 : 0});
  } else {
    insert.BindNull(17);
  }
  insert.Bind(18, entry.Fields);
  std::string notReady;
  if (entry.Reading.StateKnown) {
    for (const TNotReady reason : NotReadyReasons(entry.Reading.State)) {
      notReady += (notReady.empty() ? "" : ",") + std::string(ReasonName(reason));
    }
  }
  insert.BindOptional(19, Given(notReady));
  if (entry.VerifiesJob != 0) {
    insert.Bind(20, entry.VerifiesRun).Bind(21, static_cast<std::int64_t>(entry.VerifiesJob));
  } else {
    insert.BindNull(20).BindNull(21);
  }
  insert.Run();
  // The unit's own serial number read on a path confirms every step it took there.
  if (unit != 0 && named && (same || entry.IdentityPath)) {
    db_.Prepare("UPDATE steps SET confirmed = 1 WHERE unit_id = ? AND path = ?").Bind(1, unit).Bind(2, path).Run();
  }
  const TOpenUnit now = OpenUnitNow();
  transaction.Commit();
  return now;
}

TOpenUnit TUnitStore::AddStep(const TStepEntry& entry) {
  const TJobEvent& event = entry.Event;
  if (event.Stage == TJobStage::Progress) return OpenUnit();
  TTransaction transaction(db_);
  const bool tick = IsContinuousTick(event);
  const std::string outcome = OutcomeOf(event);
  const bool final = event.Stage == TJobStage::Ended;
  // A tick belongs to the continuous test this run has going; the first one starts it.
  TStatement find = tick ? db_.Prepare("SELECT id FROM steps WHERE run = ? AND step = 'cutter-continuous' AND "
                                       "ended_ms IS NULL AND job < 0 ORDER BY id DESC LIMIT 1")
                         : db_.Prepare("SELECT id FROM steps WHERE run = ? AND job = ?");
  find.Bind(1, run_.Run);
  if (!tick) find.Bind(2, static_cast<std::int64_t>(event.Job));
  std::optional<std::int64_t> step;
  if (find.Step()) step = find.Int(0);
  find.Reset();

  if (!step) {
    TOpenUnit open = OpenUnitNow();
    const std::int64_t unit = open.Id != 0 ? open.Id : OpenUnidentified(event.Time);
    const std::string path = PathOfDelivery(event);
    // Confirmed already when its unit was read on this path under its own serial number.
    TStatement confirmed = db_.Prepare(
        "SELECT EXISTS (SELECT 1 FROM readings r JOIN units u ON u.id = r.unit_id WHERE r.unit_id = ? AND "
        "r.path = ? AND u.serial_raw IS NOT NULL AND r.serial_raw = u.serial_raw)");
    confirmed.Bind(1, unit).Bind(2, path);
    confirmed.Step();
    const std::int64_t isConfirmed = confirmed.Int(0);
    confirmed.Reset();
    TStatement insert = db_.Prepare(
        "INSERT INTO steps (unit_id, run, job, program, operator, action, button, step, interface, queue, port, "
        "baud, path, job_name, file, sha256, bytes, total, job_id, outcome, detail, final, started_ms, "
        "started_at, jobs_sent, jobs_failed, confirmed, command) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    insert.Bind(1, unit)
        .Bind(2, run_.Run)
        // The continuous test's step is no one delivery: it is numbered by the action
        // that started it, below zero, apart from the deliveries.
        .Bind(3, tick ? -static_cast<std::int64_t>(event.Action) : static_cast<std::int64_t>(event.Job))
        .Bind(4, run_.Program)
        .Bind(5, run_.Operator)
        .Bind(6, static_cast<std::int64_t>(event.Action))
        .Bind(7, tick ? std::string_view("btnCutter_Continuous") : std::string_view(event.Button))
        .Bind(8, StepOf(event))
        .Bind(9, event.Interface)
        .BindOptional(10, Given(event.Queue))
        .BindOptional(11, Given(event.Port));
    if (event.BaudRate != 0) {
      insert.Bind(12, static_cast<std::int64_t>(event.BaudRate));
    } else {
      insert.BindNull(12);
    }
    insert.Bind(13, path)
        .Bind(14, event.JobName)
        .BindOptional(15, Given(event.File))
        .BindOptional(16, Given(event.Sha256))
        .Bind(17, static_cast<std::int64_t>(tick ? 0 : event.Bytes))
        .Bind(18, static_cast<std::int64_t>(tick ? 0 : event.Total));
    if (event.JobId != 0 && !tick) {
      insert.Bind(19, std::int64_t{event.JobId});
    } else {
      insert.BindNull(19);
    }
    insert.BindOptional(20, tick ? std::nullopt : Given(outcome))
        .BindOptional(21, tick ? std::nullopt : Given(event.Detail))
        .Bind(22, std::int64_t{final && !tick ? 1 : 0})
        .Bind(23, Ms(event.Time))
        .Bind(24, LocalTimestamp(event.Time));
    if (tick) {
      insert.Bind(25, std::int64_t{0}).Bind(26, std::int64_t{0});
    } else {
      insert.BindNull(25).BindNull(26);
    }
    insert.Bind(27, isConfirmed).BindOptional(28, tick ? std::nullopt : Given(event.Command)).Run();
    step = db_.LastInsertId();
  }
  if (tick) {
    // Each job counts once, at its one final stage.
    if (final) {
      const bool done = OutcomeDone(outcome);
      db_.Prepare("UPDATE steps SET jobs_sent = jobs_sent + ?, jobs_failed = jobs_failed + ?, "
                  "outcome = CASE WHEN ? THEN coalesce(outcome, 'completed') ELSE 'failed' END WHERE id = ?")
          .Bind(1, std::int64_t{done ? 1 : 0})
          .Bind(2, std::int64_t{done ? 0 : 1})
          .Bind(3, std::int64_t{done ? 1 : 0})
          .Bind(4, *step)
          .Run();
    }
  } else {
    TStatement update = db_.Prepare(
        "UPDATE steps SET bytes = ?, total = ?, job_id = coalesce(?, job_id), outcome = coalesce(?, outcome), "
        "detail = coalesce(?, detail), final = ?, ended_ms = ?, ended_at = ? WHERE id = ?");
    update.Bind(1, static_cast<std::int64_t>(event.Bytes)).Bind(2, static_cast<std::int64_t>(event.Total));
    if (event.JobId != 0) {
      update.Bind(3, std::int64_t{event.JobId});
    } else {
      update.BindNull(3);
    }
    update.BindOptional(4, Given(outcome)).BindOptional(5, Given(event.Detail)).Bind(6, std::int64_t{final ? 1 : 0});
    if (final) {
      update.Bind(7, Ms(event.Time)).Bind(8, LocalTimestamp(event.Time));
    } else {
      update.BindNull(7).BindNull(8);
    }
    update.Bind(9, *step).Run();
  }
  const TOpenUnit now = OpenUnitNow();
  transaction.Commit();
  return now;
}

void TUnitStore::EndContinuous(std::chrono::system_clock::time_point time) {
  TTransaction transaction(db_);
  db_.Prepare("UPDATE steps SET ended_ms = ?, ended_at = ?, final = 1 WHERE run = ? AND step = 'cutter-continuous' "
              "AND job < 0 AND ended_ms IS NULL")
      .Bind(1, Ms(time))
      .Bind(2, LocalTimestamp(time))
      .Bind(3, run_.Run)
      .Run();
  transaction.Commit();
}

void TUnitStore::AddFirmwareCheck(const TFirmwareCheckEntry& entry) {
  TTransaction transaction(db_);
  db_.Prepare("UPDATE steps SET firmware_before = ?, firmware_after = ?, verify = ? WHERE run = ? AND job = ?")
      .BindOptional(1, Given(ShownText(entry.Before)))
      .BindOptional(2, Given(ShownText(entry.After)))
      .Bind(3, entry.Outcome)
      .Bind(4, entry.Run)
      .Bind(5, static_cast<std::int64_t>(entry.Job))
      .Run();
  transaction.Commit();
}

TOpenUnit TUnitStore::CloseUnit(TCloseReason reason, std::chrono::system_clock::time_point time) {
  TTransaction transaction(db_);
  const TOpenUnit open = OpenUnitNow();
  if (open.Id != 0) Close(open.Id, reason, time);
  transaction.Commit();
  return open;
}

std::optional<TOpenUnit> TUnitStore::CloseAbandoned(const std::function<bool(const std::string& run)>& alive,
                                                    std::chrono::system_clock::time_point time) {
  TTransaction transaction(db_);
  TStatement owned = db_.Prepare("SELECT id, serial_number, owner_run FROM units WHERE state = 'open' AND "
                                 "owner_run IS NOT NULL");
  if (!owned.Step()) return std::nullopt;
  const TOpenUnit unit{owned.Int(0), owned.OptionalText(1)};
  const std::string owner = owned.Text(2);
  owned.Reset();
  if (owner == run_.Run || alive(owner)) return std::nullopt;
  Close(unit.Id, TCloseReason::Abandoned, time);
  transaction.Commit();
  return unit;
}

TUnitSummary TUnitStore::Summary() {
  TUnitSummary summary;
  const TOpenUnit open = OpenUnitNow();
  summary.Id = open.Id;
  summary.SerialNumber = open.SerialNumber;
  if (open.Id == 0) return summary;
  if (judge_) {
    if (const std::optional<TUnitRecord> record = UnitRecordById(db_, open.Id)) {
      if (const std::optional<TVerdictWords> words = judge_(*record)) {
        summary.Verdict = words->Brief;
        summary.Failed = words->Verdict == "failed";
      }
    }
  }
  struct TRow {
    std::string Step, Interface, Run;
    std::int64_t Action = 0;
    TStepMark Mark = TStepMark::Going;
    bool Confirmed = false;
  };
  std::vector<TRow> rows;
  TStatement steps = db_.Prepare(
      "SELECT step, interface, run, action, outcome, final, confirmed FROM steps WHERE unit_id = ? ORDER BY id");
  steps.Bind(1, open.Id);
  while (steps.Step()) {
    TRow row{steps.Text(0), steps.Text(1), steps.Text(2), steps.Int(3)};
    const std::string outcome = steps.Text(4);
    const bool final = steps.Int(5) != 0;
    row.Confirmed = steps.Int(6) != 0;
    row.Mark = !final ? TStepMark::Going : OutcomeDone(outcome) ? TStepMark::Done : TStepMark::Failed;
    rows.push_back(std::move(row));
  }
  // The latest attempt of a step stands for it: its row, or for the factory parameters
  // the three jobs of the latest click, which stand or fall together.
  const auto latest = [&](const char* step, TStepBrief& brief) {
    const TRow* last = nullptr;
    for (const TRow& row : rows) {
      if (row.Step == step) last = &row;
    }
    if (last == nullptr) return;
    brief.Mark = TStepMark::Done;
    brief.Confirmed = true;
    for (const TRow& row : rows) {
      if (row.Step != step || row.Run != last->Run || row.Action != last->Action) continue;
      if (row.Mark == TStepMark::Failed || (row.Mark == TStepMark::Going && brief.Mark != TStepMark::Failed)) {
        brief.Mark = row.Mark;
      }
      brief.Confirmed = brief.Confirmed && row.Confirmed;
    }
  };
  latest("firmware", summary.Firmware);
  latest("parameters", summary.Parameters);
  latest("cutter-test", summary.Cutter);
  // A print test counts per interface, by its latest attempt there.
  std::map<std::string, const TRow*> printed;
  for (const TRow& row : rows) {
    if (row.Step == "print") printed[row.Interface] = &row;
  }
  if (!printed.empty()) {
    bool confirmed = true;
    bool failed = false;
    for (const auto& [interface, row] : printed) {
      if (row->Mark == TStepMark::Done) {
        ++summary.Print.Done;
        confirmed = confirmed && row->Confirmed;
      }
      failed = failed || row->Mark == TStepMark::Failed;
    }
    summary.Print.Mark = failed ? TStepMark::Failed : summary.Print.Done > 0 ? TStepMark::Done : TStepMark::Going;
    summary.Print.Confirmed = confirmed;
  }
  return summary;
}

std::string TUnitStore::StationValue(const std::string& name, const std::string& initial) {
  TTransaction transaction(db_);
  db_.Prepare("INSERT OR IGNORE INTO station (name, value) VALUES (?, ?)").Bind(1, name).Bind(2, initial).Run();
  TStatement value = db_.Prepare("SELECT value FROM station WHERE name = ?");
  value.Bind(1, name);
  value.Step();
  std::string result = value.Text(0);
  value.Reset();
  transaction.Commit();
  return result;
}

}  // namespace talven
