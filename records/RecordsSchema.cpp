#include "records/RecordsSchema.h"

#include <iterator>
#include <string>

namespace talven {

namespace {

// Each step runs once, in order, inside a transaction that also sets user_version to its
// number. A step is never changed once released: a change to the schema is a new step.
const char* const kSteps[] = {
    // 1: units, their steps and readings, the runs that wrote them, the station's own values.
    R"sql(
CREATE TABLE station (
  name TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE runs (
  run TEXT PRIMARY KEY,
  program TEXT NOT NULL,
  operator TEXT NOT NULL,
  started_ms INTEGER NOT NULL,
  ended_ms INTEGER,
  owns_units INTEGER NOT NULL
);
CREATE TABLE units (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  serial_number TEXT,
  serial_raw BLOB,
  model TEXT,
  maker TEXT,
  firmware TEXT,
  path TEXT,
  state TEXT NOT NULL CHECK (state IN ('open', 'closed', 'unfinished')),
  close_reason TEXT,
  opened_ms INTEGER NOT NULL,
  opened_at TEXT NOT NULL,
  closed_ms INTEGER,
  closed_at TEXT,
  owner_run TEXT,
  opened_by TEXT NOT NULL,
  operator TEXT NOT NULL,
  verdict TEXT,
  verdict_detail TEXT
);
CREATE UNIQUE INDEX units_one_open ON units (state) WHERE state = 'open';
CREATE INDEX units_by_serial ON units (serial_number, opened_ms);
CREATE INDEX units_by_time ON units (opened_ms);
CREATE TABLE steps (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  unit_id INTEGER NOT NULL REFERENCES units (id),
  run TEXT NOT NULL,
  job INTEGER NOT NULL,
  program TEXT NOT NULL,
  operator TEXT NOT NULL,
  action INTEGER NOT NULL,
  button TEXT NOT NULL,
  step TEXT NOT NULL,
  interface TEXT NOT NULL,
  queue TEXT,
  port TEXT,
  baud INTEGER,
  path TEXT NOT NULL,
  job_name TEXT NOT NULL,
  command TEXT,
  file TEXT,
  sha256 TEXT,
  bytes INTEGER NOT NULL,
  total INTEGER NOT NULL,
  job_id INTEGER,
  outcome TEXT,
  detail TEXT,
  final INTEGER NOT NULL,
  started_ms INTEGER NOT NULL,
  started_at TEXT NOT NULL,
  ended_ms INTEGER,
  ended_at TEXT,
  jobs_sent INTEGER,
  jobs_failed INTEGER,
  confirmed INTEGER NOT NULL,
  firmware_before TEXT,
  firmware_after TEXT,
  verify TEXT,
  UNIQUE (run, job)
);
CREATE INDEX steps_by_unit ON steps (unit_id, id);
CREATE TABLE readings (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  unit_id INTEGER REFERENCES units (id),
  run TEXT NOT NULL,
  program TEXT NOT NULL,
  operator TEXT NOT NULL,
  action INTEGER NOT NULL,
  button TEXT NOT NULL,
  time_ms INTEGER NOT NULL,
  time TEXT NOT NULL,
  path TEXT NOT NULL,
  identity_path INTEGER NOT NULL,
  outcome TEXT NOT NULL,
  serial_number TEXT,
  serial_raw BLOB,
  model TEXT,
  maker TEXT,
  firmware TEXT,
  ready INTEGER,
  not_ready TEXT,
  verifies_run TEXT,
  verifies_job INTEGER,
  fields TEXT NOT NULL
);
CREATE INDEX readings_by_unit ON readings (unit_id, id);
)sql",
};

int Version(TSqliteConnection& db) {
  TStatement version = db.Prepare("PRAGMA user_version");
  version.Step();
  return static_cast<int>(version.Int(0));
}

}  // namespace

int RecordsSchemaVersion() { return static_cast<int>(std::size(kSteps)); }

void MigrateRecords(TSqliteConnection& db) {
  // Another program may migrate at the same moment: the write lock taken first makes
  // the version read inside the transaction the one the step applies to.
  for (;;) {
    TTransaction transaction(db);
    const int version = Version(db);
    if (version > RecordsSchemaVersion()) {
      throw ERecordsError("records schema", SQLITE_ERROR,
                          "the records are of version " + std::to_string(version) + ", newer than this program's " +
                              std::to_string(RecordsSchemaVersion()) + ": use the newer program");
    }
    if (version == RecordsSchemaVersion()) return;
    db.Execute(kSteps[version]);
    db.Execute(("PRAGMA user_version = " + std::to_string(version + 1)).c_str());
    transaction.Commit();
  }
}

}  // namespace talven
