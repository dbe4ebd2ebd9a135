#include "line/LineQuery.h"

#include <charconv>

namespace talven {

namespace {

std::string TextOf(const TLineRow& row, std::size_t column) {
  return column < row.size() && row[column] ? *row[column] : std::string();
}

std::int64_t IntOf(const TLineRow& row, std::size_t column) {
  const std::string text = TextOf(row, column);
  std::int64_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

std::optional<std::int64_t> OptionalInt(const TLineRow& row, std::size_t column) {
  if (column >= row.size() || !row[column]) return std::nullopt;
  return IntOf(row, column);
}

const char* const kUnitColumns =
    "u.station, u.unit_id, u.serial_number, coalesce(u.model, ''), coalesce(u.maker, ''), "
    "coalesce(u.firmware, ''), coalesce(u.path, ''), u.state, coalesce(u.close_reason, ''), u.opened_at, "
    "coalesce(u.closed_at, ''), u.opened_by, u.operator, "
    "(SELECT count(*) FROM talven.steps s WHERE s.station = u.station AND s.unit_id = u.unit_id), "
    "(SELECT count(*) FROM talven.steps s WHERE s.station = u.station AND s.unit_id = u.unit_id AND s.final = 1 "
    " AND s.outcome IN ('completed', 'all-written', 'sent')), "
    "(SELECT count(*) FROM talven.steps s WHERE s.station = u.station AND s.unit_id = u.unit_id AND s.final = 1 "
    " AND s.outcome NOT IN ('completed', 'all-written', 'sent')), "
    "(SELECT count(*) FROM talven.steps s WHERE s.station = u.station AND s.unit_id = u.unit_id AND s.confirmed = 0)";

TUnitRow UnitRow(const TLineRow& row) {
  TUnitRow unit;
  unit.Station = TextOf(row, 0);
  unit.Id = IntOf(row, 1);
  if (row.size() > 2 && row[2]) unit.SerialNumber = *row[2];
  unit.Model = TextOf(row, 3);
  unit.Maker = TextOf(row, 4);
  unit.Firmware = TextOf(row, 5);
  unit.Path = TextOf(row, 6);
  unit.State = TextOf(row, 7);
  unit.CloseReason = TextOf(row, 8);
  unit.OpenedAt = TextOf(row, 9);
  unit.ClosedAt = TextOf(row, 10);
  unit.OpenedBy = TextOf(row, 11);
  unit.Operator = TextOf(row, 12);
  unit.Steps = static_cast<int>(IntOf(row, 13));
  unit.StepsDone = static_cast<int>(IntOf(row, 14));
  unit.StepsFailed = static_cast<int>(IntOf(row, 15));
  unit.StepsAssumed = static_cast<int>(IntOf(row, 16));
  return unit;
}

}  // namespace

std::vector<TUnitRow> ListLineUnits(TLineLink& link, const TUnitFilter& filter) {
  std::string sql = std::string("SELECT ") + kUnitColumns + " FROM talven.units u WHERE 1 = 1";
  std::vector<TLineValue> values;
  if (filter.SerialNumber) {
    sql += " AND u.serial_number = ?";
    values.push_back(TLineValue::Str(*filter.SerialNumber));
  }
  if (filter.SinceMs) {
    sql += " AND u.opened_ms >= ?";
    values.push_back(TLineValue::Int(*filter.SinceMs));
  }
  if (filter.UntilMs) {
    sql += " AND u.opened_ms < ?";
    values.push_back(TLineValue::Int(*filter.UntilMs));
  }
  sql += " ORDER BY u.opened_ms, u.station, u.unit_id";
  std::vector<TUnitRow> units;
  for (const TLineRow& row : link.Run(sql, values)) units.push_back(UnitRow(row));
  link.Rollback();
  return units;
}

std::vector<TUnitRecord> LineUnitRecords(TLineLink& link, std::string_view serialNumber) {
  std::vector<TUnitRecord> records;
  for (TUnitRow& unit : ListLineUnits(link, {std::string(serialNumber), std::nullopt, std::nullopt})) {
    TUnitRecord record;
    record.Unit = std::move(unit);
    const std::vector<TLineValue> key{TLineValue::Str(record.Unit.Station), TLineValue::Int(record.Unit.Id)};
    const TLineRows steps = link.Run(
        "SELECT step_id, step, button, program, operator, interface, coalesce(queue, ''), coalesce(port, ''), path, "
        "job_name, coalesce(file, ''), coalesce(sha256, ''), action, job, coalesce(baud, 0), bytes, total, "
        "coalesce(job_id, 0), coalesce(outcome, ''), coalesce(detail, ''), started_at, coalesce(ended_at, ''), "
        "final, confirmed, jobs_sent, jobs_failed, coalesce(firmware_before, ''), coalesce(firmware_after, ''), "
        "coalesce(verify, '') FROM talven.steps WHERE station = ? AND unit_id = ? ORDER BY step_id",
        key);
    for (const TLineRow& row : steps) {
      TStepRow step;
      step.Id = IntOf(row, 0);
      step.Step = TextOf(row, 1);
      step.Button = TextOf(row, 2);
      step.Program = TextOf(row, 3);
      step.Operator = TextOf(row, 4);
      step.Interface = TextOf(row, 5);
      step.Queue = TextOf(row, 6);
      step.Port = TextOf(row, 7);
      step.Path = TextOf(row, 8);
      step.JobName = TextOf(row, 9);
      step.File = TextOf(row, 10);
      step.Sha256 = TextOf(row, 11);
      step.Action = IntOf(row, 12);
      step.Job = IntOf(row, 13);
      step.Baud = IntOf(row, 14);
      step.Bytes = IntOf(row, 15);
      step.Total = IntOf(row, 16);
      step.JobId = IntOf(row, 17);
      step.Outcome = TextOf(row, 18);
      step.Detail = TextOf(row, 19);
      step.StartedAt = TextOf(row, 20);
      step.EndedAt = TextOf(row, 21);
      step.Final = IntOf(row, 22) != 0;
      step.Confirmed = IntOf(row, 23) != 0;
      step.JobsSent = OptionalInt(row, 24);
      step.JobsFailed = OptionalInt(row, 25);
      step.FirmwareBefore = TextOf(row, 26);
      step.FirmwareAfter = TextOf(row, 27);
      step.Verify = TextOf(row, 28);
      record.Steps.push_back(std::move(step));
    }
    const TLineRows readings = link.Run(
        "SELECT reading_id, time, path, outcome, program, coalesce(serial_number, ''), coalesce(firmware, ''), "
        "identity_path, ready, fields FROM talven.readings WHERE station = ? AND unit_id = ? ORDER BY reading_id",
        key);
    for (const TLineRow& row : readings) {
      TReadingRow reading;
      reading.Id = IntOf(row, 0);
      reading.Time = TextOf(row, 1);
      reading.Path = TextOf(row, 2);
      reading.Outcome = TextOf(row, 3);
      reading.Program = TextOf(row, 4);
      reading.SerialNumber = TextOf(row, 5);
      reading.Firmware = TextOf(row, 6);
      reading.IdentityPath = IntOf(row, 7) != 0;
      if (const std::optional<std::int64_t> ready = OptionalInt(row, 8)) reading.Ready = *ready != 0;
      reading.Fields = TextOf(row, 9);
      record.Readings.push_back(std::move(reading));
    }
    link.Rollback();
    records.push_back(std::move(record));
  }
  return records;
}

}  // namespace talven
