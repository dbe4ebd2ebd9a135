#include "records/RecordsQuery.h"

#include <charconv>
#include <ctime>

namespace talven {

namespace {

const char* const kUnitColumns =
    "u.id, u.serial_number, coalesce(u.model, ''), coalesce(u.maker, ''), coalesce(u.firmware, ''), "
    "coalesce(u.path, ''), u.state, coalesce(u.close_reason, ''), u.opened_at, coalesce(u.closed_at, ''), "
    "u.opened_by, u.operator, coalesce(u.verdict, ''), coalesce(u.verdict_detail, ''), "
    "(SELECT count(*) FROM steps s WHERE s.unit_id = u.id), "
    "(SELECT count(*) FROM steps s WHERE s.unit_id = u.id AND s.final = 1 AND "
    " s.outcome IN ('completed', 'all-written', 'sent')), "
    "(SELECT count(*) FROM steps s WHERE s.unit_id = u.id AND s.final = 1 AND "
    " s.outcome NOT IN ('completed', 'all-written', 'sent')), "
    "(SELECT count(*) FROM steps s WHERE s.unit_id = u.id AND s.confirmed = 0)";

TUnitRow UnitRow(const TStatement& row) {
  TUnitRow unit;
  unit.Id = row.Int(0);
  unit.SerialNumber = row.OptionalText(1);
  unit.Model = row.Text(2);
  unit.Maker = row.Text(3);
  unit.Firmware = row.Text(4);
  unit.Path = row.Text(5);
  unit.State = row.Text(6);
  unit.CloseReason = row.Text(7);
  unit.OpenedAt = row.Text(8);
  unit.ClosedAt = row.Text(9);
  unit.OpenedBy = row.Text(10);
  unit.Operator = row.Text(11);
  unit.Verdict = row.Text(12);
  unit.VerdictDetail = row.Text(13);
  unit.Steps = static_cast<int>(row.Int(14));
  unit.StepsDone = static_cast<int>(row.Int(15));
  unit.StepsFailed = static_cast<int>(row.Int(16));
  unit.StepsAssumed = static_cast<int>(row.Int(17));
  return unit;
}

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) {
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yoe = static_cast<unsigned>(year - era * 400);
  const unsigned doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool Number(std::string_view& text, std::size_t digits, int& value) {
  if (text.size() < digits) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + digits, value);
  if (ec != std::errc() || end != text.data() + digits) return false;
  text.remove_prefix(digits);
  return true;
}

bool Take(std::string_view& text, char c) {
  if (text.empty() || text.front() != c) return false;
  text.remove_prefix(1);
  return true;
}

}  // namespace

std::vector<TUnitRow> ListUnits(TSqliteConnection& db, const TUnitFilter& filter) {
  std::string sql = std::string("SELECT ") + kUnitColumns + " FROM units u WHERE 1";
  if (filter.SerialNumber) sql += " AND u.serial_number = ?1";
  if (filter.SinceMs) sql += " AND u.opened_ms >= ?2";
  if (filter.UntilMs) sql += " AND u.opened_ms < ?3";
  sql += " ORDER BY u.opened_ms, u.id";
  TStatement query = db.Prepare(sql);
  if (filter.SerialNumber) query.Bind(1, *filter.SerialNumber);
  if (filter.SinceMs) query.Bind(2, *filter.SinceMs);
  if (filter.UntilMs) query.Bind(3, *filter.UntilMs);
  std::vector<TUnitRow> units;
  while (query.Step()) units.push_back(UnitRow(query));
  return units;
}

namespace {

TUnitRecord LoadRecord(TSqliteConnection& db, TUnitRow unit) {
  TUnitRecord record;
  record.Unit = std::move(unit);
    TStatement steps = db.Prepare(
        "SELECT id, step, button, program, operator, interface, coalesce(queue, ''), coalesce(port, ''), path, "
        "job_name, coalesce(file, ''), coalesce(sha256, ''), action, job, coalesce(baud, 0), bytes, total, "
        "coalesce(job_id, 0), coalesce(outcome, ''), coalesce(detail, ''), started_at, coalesce(ended_at, ''), "
        "final, confirmed, jobs_sent, jobs_failed, coalesce(firmware_before, ''), coalesce(firmware_after, ''), "
        "coalesce(verify, ''), run, coalesce(command, ''), started_ms, ended_ms FROM steps WHERE unit_id = ? "
        "ORDER BY id");
    steps.Bind(1, record.Unit.Id);
    while (steps.Step()) {
      TStepRow step;
      step.Id = steps.Int(0);
      step.Step = steps.Text(1);
      step.Button = steps.Text(2);
      step.Program = steps.Text(3);
      step.Operator = steps.Text(4);
      step.Interface = steps.Text(5);
      step.Queue = steps.Text(6);
      step.Port = steps.Text(7);
      step.Path = steps.Text(8);
      step.JobName = steps.Text(9);
      step.File = steps.Text(10);
      step.Sha256 = steps.Text(11);
      step.Action = steps.Int(12);
      step.Job = steps.Int(13);
      step.Baud = steps.Int(14);
      step.Bytes = steps.Int(15);
      step.Total = steps.Int(16);
      step.JobId = steps.Int(17);
      step.Outcome = steps.Text(18);
      step.Detail = steps.Text(19);
      step.StartedAt = steps.Text(20);
      step.EndedAt = steps.Text(21);
      step.Final = steps.Int(22) != 0;
      step.Confirmed = steps.Int(23) != 0;
      if (!steps.IsNull(24)) step.JobsSent = steps.Int(24);
      if (!steps.IsNull(25)) step.JobsFailed = steps.Int(25);
      step.FirmwareBefore = steps.Text(26);
      step.FirmwareAfter = steps.Text(27);
      step.Verify = steps.Text(28);
      step.Run = steps.Text(29);
      step.Command = steps.Text(30);
      step.StartedMs = steps.Int(31);
      if (!steps.IsNull(32)) step.EndedMs = steps.Int(32);
      record.Steps.push_back(std::move(step));
    }
    TStatement readings = db.Prepare(
        "SELECT id, time, path, outcome, program, coalesce(serial_number, ''), coalesce(firmware, ''), "
        "identity_path, ready, fields, coalesce(not_ready, ''), time_ms, coalesce(verifies_run, ''), "
        "coalesce(verifies_job, 0) FROM readings WHERE unit_id = ? ORDER BY id");
    readings.Bind(1, record.Unit.Id);
    while (readings.Step()) {
      TReadingRow reading;
      reading.Id = readings.Int(0);
      reading.Time = readings.Text(1);
      reading.Path = readings.Text(2);
      reading.Outcome = readings.Text(3);
      reading.Program = readings.Text(4);
      reading.SerialNumber = readings.Text(5);
      reading.Firmware = readings.Text(6);
      reading.IdentityPath = readings.Int(7) != 0;
      if (!readings.IsNull(8)) reading.Ready = readings.Int(8) != 0;
      reading.Fields = readings.Text(9);
      reading.NotReady = readings.Text(10);
      reading.TimeMs = readings.Int(11);
      reading.VerifiesRun = readings.Text(12);
      reading.VerifiesJob = readings.Int(13);
      record.Readings.push_back(std::move(reading));
    }
  return record;
}

}  // namespace

std::vector<TUnitRecord> UnitRecords(TSqliteConnection& db, std::string_view serialNumber) {
  std::vector<TUnitRecord> records;
  for (TUnitRow& unit : ListUnits(db, {std::string(serialNumber), std::nullopt, std::nullopt})) {
    records.push_back(LoadRecord(db, std::move(unit)));
  }
  return records;
}

std::optional<TUnitRecord> UnitRecordById(TSqliteConnection& db, std::int64_t id) {
  TStatement query = db.Prepare(std::string("SELECT ") + kUnitColumns + " FROM units u WHERE u.id = ?");
  query.Bind(1, id);
  if (!query.Step()) return std::nullopt;
  TUnitRow unit = UnitRow(query);
  query.Reset();
  return LoadRecord(db, std::move(unit));
}

std::optional<std::int64_t> ParseIsoTime(std::string_view text, bool endOfDay) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, milli = 0;
  if (!Number(text, 4, year) || !Take(text, '-') || !Number(text, 2, month) || !Take(text, '-') ||
      !Number(text, 2, day)) {
    return std::nullopt;
  }
  if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  const bool dateOnly = text.empty();
  if (!dateOnly) {
    if (!Take(text, 'T') && !Take(text, ' ')) return std::nullopt;
    if (!Number(text, 2, hour) || !Take(text, ':') || !Number(text, 2, minute)) return std::nullopt;
    if (Take(text, ':')) {
      if (!Number(text, 2, second)) return std::nullopt;
      if (Take(text, '.')) {
        std::size_t digits = 0;
        while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
        if (digits == 0) return std::nullopt;
        std::string_view fraction = text.substr(0, std::min<std::size_t>(digits, 3));
        std::from_chars(fraction.data(), fraction.data() + fraction.size(), milli);
        for (std::size_t i = fraction.size(); i < 3; ++i) milli *= 10;
        text.remove_prefix(digits);
      }
    }
    if (hour > 23 || minute > 59 || second > 60) return std::nullopt;
  }
  std::optional<int> offsetMinutes;
  if (Take(text, 'Z')) {
    offsetMinutes = 0;
  } else if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    const int sign = text.front() == '-' ? -1 : 1;
    text.remove_prefix(1);
    int hours = 0, minutes = 0;
    if (!Number(text, 2, hours)) return std::nullopt;
    Take(text, ':');
    if (!text.empty() && !Number(text, 2, minutes)) return std::nullopt;
    offsetMinutes = sign * (hours * 60 + minutes);
  }
  if (!text.empty()) return std::nullopt;
  if (dateOnly && endOfDay) ++day;  // mktime and the day count both carry the overflow
  std::int64_t seconds = 0;
  if (offsetMinutes) {
    seconds = DaysFromCivil(year, static_cast<unsigned>(month), 1) * 86400 + std::int64_t{day - 1} * 86400 +
              hour * 3600 + minute * 60 + second - std::int64_t{*offsetMinutes} * 60;
  } else {
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = -1;
    const std::time_t made = std::mktime(&local);
    if (made == static_cast<std::time_t>(-1)) return std::nullopt;
    seconds = made;
  }
  return seconds * 1000 + milli;
}

}  // namespace talven
