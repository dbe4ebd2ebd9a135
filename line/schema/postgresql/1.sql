-- The line database of Talven stations (PostgreSQL), step 1.
--
-- Every station copies each unit it closed here, with its steps and readings, keyed by
-- the station's id and the station's own numbers: a copy that arrives twice is refused by
-- the key and counted as delivered. `talven-cli db init` runs the steps this program
-- knows, each once, in order, in a transaction that also records the version in
-- talven.line; a step is never changed once released (a change is a new step).
-- Statements end with a semicolon at the end of a line.

CREATE SCHEMA talven;

-- The line database itself: its version and an id made when it was created, by which a
-- station tells a new database from the one it sent to before.
CREATE TABLE talven.line (
  one INTEGER PRIMARY KEY CHECK (one = 1),
  database_id TEXT NOT NULL,
  schema_version INTEGER NOT NULL
);

-- The station's units table, and who sent it. Times as the station wrote them (local,
-- with the offset) and in ms since 1970; `opened` and `closed` for queries.
CREATE TABLE talven.units (
  station TEXT NOT NULL,
  unit_id BIGINT NOT NULL,
  serial_number TEXT,
  serial_raw BYTEA,
  model TEXT,
  maker TEXT,
  firmware TEXT,
  path TEXT,
  state TEXT NOT NULL,
  close_reason TEXT,
  opened_ms BIGINT NOT NULL,
  opened_at TEXT NOT NULL,
  closed_ms BIGINT,
  closed_at TEXT,
  owner_run TEXT,
  opened_by TEXT NOT NULL,
  operator TEXT NOT NULL,
  opened TIMESTAMPTZ GENERATED ALWAYS AS (to_timestamp(opened_ms / 1000.0)) STORED,
  closed TIMESTAMPTZ GENERATED ALWAYS AS (to_timestamp(closed_ms / 1000.0)) STORED,
  received TIMESTAMPTZ NOT NULL DEFAULT now(),
  PRIMARY KEY (station, unit_id)
);
CREATE INDEX units_by_serial ON talven.units (serial_number, opened_ms);
CREATE INDEX units_by_time ON talven.units (opened_ms);

CREATE TABLE talven.steps (
  station TEXT NOT NULL,
  step_id BIGINT NOT NULL,
  unit_id BIGINT NOT NULL,
  run TEXT NOT NULL,
  job BIGINT NOT NULL,
  program TEXT NOT NULL,
  operator TEXT NOT NULL,
  action BIGINT NOT NULL,
  button TEXT NOT NULL,
  step TEXT NOT NULL,
  interface TEXT NOT NULL,
  queue TEXT,
  port TEXT,
  baud BIGINT,
  path TEXT NOT NULL,
  job_name TEXT NOT NULL,
  file TEXT,
  sha256 TEXT,
  bytes BIGINT NOT NULL,
  total BIGINT NOT NULL,
  job_id BIGINT,
  outcome TEXT,
  detail TEXT,
  final INTEGER NOT NULL,
  started_ms BIGINT NOT NULL,
  started_at TEXT NOT NULL,
  ended_ms BIGINT,
  ended_at TEXT,
  jobs_sent BIGINT,
  jobs_failed BIGINT,
  confirmed INTEGER NOT NULL,
  firmware_before TEXT,
  firmware_after TEXT,
  verify TEXT,
  PRIMARY KEY (station, step_id),
  FOREIGN KEY (station, unit_id) REFERENCES talven.units (station, unit_id)
);
CREATE INDEX steps_by_unit ON talven.steps (station, unit_id, step_id);
CREATE INDEX steps_by_step ON talven.steps (step, outcome);

CREATE TABLE talven.readings (
  station TEXT NOT NULL,
  reading_id BIGINT NOT NULL,
  unit_id BIGINT NOT NULL,
  run TEXT NOT NULL,
  program TEXT NOT NULL,
  operator TEXT NOT NULL,
  action BIGINT NOT NULL,
  button TEXT NOT NULL,
  time_ms BIGINT NOT NULL,
  time TEXT NOT NULL,
  path TEXT NOT NULL,
  identity_path INTEGER NOT NULL,
  outcome TEXT NOT NULL,
  serial_number TEXT,
  serial_raw BYTEA,
  model TEXT,
  maker TEXT,
  firmware TEXT,
  ready INTEGER,
  fields TEXT NOT NULL,
  PRIMARY KEY (station, reading_id),
  FOREIGN KEY (station, unit_id) REFERENCES talven.units (station, unit_id)
);
CREATE INDEX readings_by_unit ON talven.readings (station, unit_id, reading_id);
