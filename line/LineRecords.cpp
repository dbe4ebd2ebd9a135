#include "line/LineRecords.h"

#include <charconv>
#include <iterator>
#include <span>
#include <string_view>

namespace talven {

namespace {

struct TColumn {
  const char* Station;  // in the station's records
  const char* Line;     // in the line database
  TLineType Type;
};

using enum TLineType;

// The line's columns of each table, after "station", and where they come from.
constexpr TColumn kUnitColumns[] = {
    {"id", "unit_id", Integer},        {"serial_number", "serial_number", Text}, {"serial_raw", "serial_raw", Bytes},
    {"model", "model", Text},          {"maker", "maker", Text},                 {"firmware", "firmware", Text},
    {"path", "path", Text},            {"state", "state", Text},                 {"close_reason", "close_reason", Text},
    {"opened_ms", "opened_ms", Integer}, {"opened_at", "opened_at", Text},       {"closed_ms", "closed_ms", Integer},
    {"closed_at", "closed_at", Text},  {"owner_run", "owner_run", Text},         {"opened_by", "opened_by", Text},
    {"operator", "operator", Text},
};

constexpr TColumn kStepColumns[] = {
    {"id", "step_id", Integer},
    {"unit_id", "unit_id", Integer},
    {"run", "run", Text},
    {"job", "job", Integer},
    {"program", "program", Text},
    {"operator", "operator", Text},
    {"action", "action", Integer},
    {"button", "button", Text},
    {"step", "step", Text},
    {"interface", "interface", Text},
    {"queue", "queue", Text},
    {"port", "port", Text},
    {"baud", "baud", Integer},
    {"path", "path", Text},
    {"job_name", "job_name", Text},
    {"file", "file", Text},
    {"sha256", "sha256", Text},
    {"bytes", "bytes", Integer},
    {"total", "total", Integer},
    {"job_id", "job_id", Integer},
    {"outcome", "outcome", Text},
    {"detail", "detail", Text},
    {"final", "final", Integer},
    {"started_ms", "started_ms", Integer},
    {"started_at", "started_at", Text},
    {"ended_ms", "ended_ms", Integer},
    {"ended_at", "ended_at", Text},
    {"jobs_sent", "jobs_sent", Integer},
    {"jobs_failed", "jobs_failed", Integer},
    {"confirmed", "confirmed", Integer},
    {"firmware_before", "firmware_before", Text},
    {"firmware_after", "firmware_after", Text},
    {"verify", "verify", Text},
};

constexpr TColumn kReadingColumns[] = {
    {"id", "reading_id", Integer},
    {"unit_id", "unit_id", Integer},
    {"run", "run", Text},
    {"program", "program", Text},
    {"operator", "operator", Text},
    {"action", "action", Integer},
    {"button", "button", Text},
    {"time_ms", "time_ms", Integer},
    {"time", "time", Text},
    {"path", "path", Text},
    {"identity_path", "identity_path", Integer},
    {"outcome", "outcome", Text},
    {"serial_number", "serial_number", Text},
    {"serial_raw", "serial_raw", Bytes},
    {"model", "model", Text},
    {"maker", "maker", Text},
    {"firmware", "firmware", Text},
    {"ready", "ready", Integer},
    {"fields", "fields", Text},
};

constexpr int kOpenedMs = 9;
static_assert(std::string_view(kUnitColumns[kOpenedMs].Station) == "opened_ms");

std::span<const TColumn> Columns(TLineTable table) {
  switch (table) {
    case TLineTable::Units: return kUnitColumns;
    case TLineTable::Steps: return kStepColumns;
    case TLineTable::Readings: return kReadingColumns;
  }
  return kUnitColumns;
}

const char* LineTableName(TLineTable table) {
  switch (table) {
    case TLineTable::Units: return "talven.units";
    case TLineTable::Steps: return "talven.steps";
    case TLineTable::Readings: return "talven.readings";
  }
  return "talven.units";
}

// Every name quoted: "file" and "time" are keywords to some servers.
std::string Insert(TLineTable table) {
  std::string names = "\"station\"";
  std::string marks = "?";
  for (const TColumn& column : Columns(table)) {
    names += std::string(", \"") + column.Line + "\"";
    marks += ", ?";
  }
  return std::string("INSERT INTO ") + LineTableName(table) + " (" + names + ") VALUES (" + marks + ")";
}

std::string Select(TLineTable table, const char* from, const char* where) {
  std::string sql = "SELECT ";
  bool first = true;
  for (const TColumn& column : Columns(table)) {
    sql += std::string(first ? "" : ", ") + column.Station;
    first = false;
  }
  return sql + " FROM " + from + " WHERE " + where + " ORDER BY id";
}

std::vector<TLineValue> Row(const TStatement& row, TLineTable table) {
  std::vector<TLineValue> values;
  int index = 0;
  for (const TColumn& column : Columns(table)) {
    if (row.IsNull(index)) {
      values.push_back(TLineValue::NullOf(column.Type));
    } else if (column.Type == Integer) {
      values.push_back(TLineValue::Int(row.Int(index)));
    } else if (column.Type == Bytes) {
      values.push_back(TLineValue::Blob(row.Blob(index)));
    } else {
      values.push_back(TLineValue::Str(row.Text(index)));
    }
    ++index;
  }
  return values;
}

std::optional<std::string> Value(TSqliteConnection& db, const std::string& name) {
  TStatement value = db.Prepare("SELECT value FROM station WHERE name = ?");
  value.Bind(1, name);
  if (!value.Step()) return std::nullopt;
  return value.Text(0);
}

void SetValue(TSqliteConnection& db, const std::string& name, const std::string& value) {
  TTransaction transaction(db);
  db.Prepare("INSERT INTO station (name, value) VALUES (?, ?) ON CONFLICT (name) DO UPDATE SET value = excluded.value")
      .Bind(1, name)
      .Bind(2, value)
      .Run();
  transaction.Commit();
}

std::string SentName(const std::string& databaseId) { return "line_sent " + databaseId; }

}  // namespace

const std::string& LineInsert(TLineTable table) {
  static const std::string units = Insert(TLineTable::Units);
  static const std::string steps = Insert(TLineTable::Steps);
  static const std::string readings = Insert(TLineTable::Readings);
  return table == TLineTable::Units ? units : table == TLineTable::Steps ? steps : readings;
}

std::string LineStationId(TSqliteConnection& db, const std::optional<std::string>& setting,
                          const std::string& hostName) {
  if (setting && !setting->empty()) return *setting;
  if (std::optional<std::string> kept = Value(db, "station_id")) return *kept;
  TTransaction transaction(db);
  db.Prepare("INSERT OR IGNORE INTO station (name, value) VALUES ('station_id', ?)").Bind(1, hostName).Run();
  std::string id = Value(db, "station_id").value_or(hostName);
  transaction.Commit();
  return id;
}

std::int64_t LineSentThrough(TSqliteConnection& db, const std::string& databaseId) {
  const std::optional<std::string> text = Value(db, SentName(databaseId));
  std::int64_t sent = 0;
  if (text) std::from_chars(text->data(), text->data() + text->size(), sent);
  return sent;
}

void MarkLineSent(TSqliteConnection& db, const std::string& databaseId, std::int64_t unitId) {
  TTransaction transaction(db);
  db.Prepare("INSERT INTO station (name, value) VALUES (?1, ?2) ON CONFLICT (name) DO UPDATE SET value = "
             "excluded.value WHERE CAST(station.value AS INTEGER) < CAST(excluded.value AS INTEGER)")
      .Bind(1, SentName(databaseId))
      .Bind(2, std::to_string(unitId))
      .Run();
  transaction.Commit();
}

std::string LastLineDatabase(TSqliteConnection& db) { return Value(db, "line_database").value_or(""); }

void SetLastLineDatabase(TSqliteConnection& db, const std::string& databaseId) {
  if (LastLineDatabase(db) != databaseId) SetValue(db, "line_database", databaseId);
}

std::string LastLineConnection(TSqliteConnection& db) { return Value(db, "line_connection").value_or(""); }

void SetLastLineConnection(TSqliteConnection& db, const std::string& masked) {
  if (LastLineConnection(db) != masked) SetValue(db, "line_connection", masked);
}

std::string LineTrouble(TSqliteConnection& db) { return Value(db, "line_trouble").value_or(""); }

void SetLineTrouble(TSqliteConnection& db, const std::string& trouble) {
  if (LineTrouble(db) != trouble) SetValue(db, "line_trouble", trouble);
}

std::size_t UnitsWaiting(TSqliteConnection& db, std::int64_t sentThrough) {
  TStatement count = db.Prepare("SELECT count(*) FROM units WHERE id > ? AND state <> 'open'");
  count.Bind(1, sentThrough);
  count.Step();
  return static_cast<std::size_t>(count.Int(0));
}

std::optional<std::int64_t> NextUnitForLine(TSqliteConnection& db, std::int64_t sentThrough,
                                            std::chrono::system_clock::time_point now,
                                            std::chrono::milliseconds settle) {
  TStatement next = db.Prepare(
      "SELECT u.id, u.state, coalesce(u.closed_ms, 0), "
      "(SELECT count(*) FROM steps s WHERE s.unit_id = u.id AND s.final = 0) "
      "FROM units u WHERE u.id > ? AND u.state <> 'open' ORDER BY u.id LIMIT 1");
  next.Bind(1, sentThrough);
  if (!next.Step()) return std::nullopt;
  const std::int64_t id = next.Int(0);
  const bool unfinished = next.Text(1) == "unfinished";
  const std::int64_t closedMs = next.Int(2);
  const bool going = next.Int(3) > 0;
  const std::int64_t nowMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  if (unfinished || !going || closedMs + settle.count() <= nowMs) return id;
  return std::nullopt;
}

TLineUnit ReadUnitForLine(TSqliteConnection& db, std::int64_t unitId) {
  // One read transaction, so the unit and its steps are of one moment.
  db.Execute("BEGIN");
  TLineUnit unit;
  unit.Id = unitId;
  try {
    TStatement units = db.Prepare(Select(TLineTable::Units, "units", "id = ?"));
    units.Bind(1, unitId);
    if (!units.Step()) throw ERecordsError("units", SQLITE_NOTFOUND, "no unit " + std::to_string(unitId));
    unit.Unit = Row(units, TLineTable::Units);
    unit.OpenedMs = units.Int(kOpenedMs);
    units.Reset();
    TStatement steps = db.Prepare(Select(TLineTable::Steps, "steps", "unit_id = ?"));
    steps.Bind(1, unitId);
    while (steps.Step()) unit.Steps.push_back(Row(steps, TLineTable::Steps));
    steps.Reset();
    TStatement readings = db.Prepare(Select(TLineTable::Readings, "readings", "unit_id = ?"));
    readings.Bind(1, unitId);
    while (readings.Step()) unit.Readings.push_back(Row(readings, TLineTable::Readings));
    readings.Reset();
  } catch (...) {
    db.Execute("ROLLBACK");
    throw;
  }
  db.Execute("COMMIT");
  return unit;
}

}  // namespace talven
