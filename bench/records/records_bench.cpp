// The unit records under a station's years: 100,000 units, each with its reading and six
// steps, stored first. Then, the percentiles of
//   - what recording an action costs the station: handing a delivery's stage to the
//     records (the window's thread never waits for the database);
//   - what it costs the writer: one stage written, in its transaction;
// and the time `talven-cli units --serial S` takes, the whole process, to find one unit.
//
//   records_bench [FOLDER]   (default: a temporary folder, removed at the end)
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "records/RecordsSchema.h"
#include "records/UnitRecords.h"
#include "records/UnitStore.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempFolder.h"
#include "transport/serial/QueueNotifyChannel.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using talven::TStatement;

constexpr int kUnits = 100'000;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void Figures(const char* what, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  const auto at = [&](double p) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(p * static_cast<double>(ms.size())))]; };
  std::printf("%-48s median %8.3f ms  95th %8.3f ms  99th %8.3f ms  (%zu)\n", what, at(0.5), at(0.95), at(0.99),
              ms.size());
}

std::string Serial(int unit) {
  char text[32];
  std::snprintf(text, sizeof text, "TV8024A%06d", unit);
  return text;
}

// Rows as the station writes them, made in one transaction for speed.
void Seed(talven::TSqliteConnection& db) {
  talven::TTransaction transaction(db);
  TStatement unit = db.Prepare(
      "INSERT INTO units (serial_number, serial_raw, model, maker, firmware, path, state, close_reason, opened_ms, "
      "opened_at, closed_ms, closed_at, opened_by, operator) "
      "VALUES (?1, CAST(?1 AS BLOB), 'TV-80', 'TALVEN', '2.06.1', 'serial:ttyUSB0', 'closed', 'next-unit', ?2, "
      "'2026-01-01T00:00:00.000+08:00', ?2 + 60000, '2026-01-01T00:01:00.000+08:00', 'talven', 'op')");
  TStatement step = db.Prepare(
      "INSERT INTO steps (unit_id, run, job, program, operator, action, button, step, interface, queue, path, "
      "job_name, file, sha256, bytes, total, job_id, outcome, final, started_ms, started_at, ended_ms, ended_at, "
      "confirmed) VALUES (?1, 'seed', ?2, '', 'op', ?2, 'btnLPTTest', 'print', 'parallel', '2-parallel', "
      "'queue:2-parallel', '并口打印', 'receipt.bin', 'a505', 3007, 3007, ?2, 'completed', 1, ?3, 't', ?3, 't', 0)");
  TStatement reading = db.Prepare(
      "INSERT INTO readings (unit_id, run, program, operator, action, button, time_ms, time, path, identity_path, "
      "outcome, serial_number, serial_raw, firmware, ready, fields) VALUES (?1, 'seed', '', 'op', 1, "
      "'btnReadStatus', ?2, 't', 'serial:ttyUSB0', 1, 'answered', ?3, CAST(?3 AS BLOB), '2.06.1', 1, '{}')");
  std::int64_t job = 0;
  const std::int64_t start = 1'700'000'000'000;
  for (int i = 0; i < kUnits; ++i) {
    const std::int64_t opened = start + std::int64_t{i} * 120'000;
    unit.Bind(1, Serial(i)).Bind(2, opened).Run();
    const std::int64_t id = db.LastInsertId();
    reading.Bind(1, id).Bind(2, opened).Bind(3, Serial(i)).Run();
    for (int s = 0; s < 6; ++s) step.Bind(1, id).Bind(2, ++job).Bind(3, opened + s * 1000).Run();
  }
  transaction.Commit();
}

talven::TStepEntry Stage(std::uint64_t job, bool final) {
  talven::TJobEvent event;
  event.Time = std::chrono::system_clock::now();
  event.Action = job;
  event.Job = job;
  event.Button = "btnLPTTest";
  event.Interface = "parallel";
  event.Queue = "2-parallel";
  event.JobName = "并口打印";
  event.File = "receipt.bin";
  event.Bytes = event.Total = 3007;
  event.Stage = final ? talven::TJobStage::Ended : talven::TJobStage::Sent;
  event.Outcome = final ? talven::TJobOutcome::Completed : talven::TJobOutcome::None;
  return {event};
}

}  // namespace

int main(int argc, char** argv) try {
  talven::test::TTempFolder temp;
  const std::filesystem::path folder = argc > 1 ? std::filesystem::path(argv[1]) : temp.Path();
  const std::filesystem::path file = talven::RecordsFile(folder);
  std::filesystem::create_directories(folder);
  {
    talven::TSqliteConnection db(file, 2s);
    db.Execute("PRAGMA journal_mode = WAL");
    talven::MigrateRecords(db);
    const auto start = Clock::now();
    Seed(db);
    std::printf("%d units stored in %.1f s (%.1f MB)\n", kUnits, Ms(Clock::now() - start) / 1000,
                static_cast<double>(std::filesystem::file_size(file)) / 1e6);
  }

  // The writer's cost: each stage in its transaction, as the records' thread writes it.
  {
    talven::TSqliteConnection db(file, 2s);
    db.Execute("PRAGMA journal_mode = WAL");
    db.Execute("PRAGMA synchronous = NORMAL");
    talven::TUnitStore store(db, {"bench", "", "op", true});
    talven::TStatusReading reading;
    reading.Outcome = talven::TReadingOutcome::Answered;
    reading.Target.Port = "ttyUSB0";
    reading.Identity.SerialNumber = "TV8024A-BENCH";
    store.AddReading({std::chrono::system_clock::now(), 1, "btnReadStatus", true, reading, "{}", "", 0});
    std::vector<double> writes;
    for (std::uint64_t job = 1; job <= 1000; ++job) {
      for (const bool final : {false, true}) {
        const auto start = Clock::now();
        store.AddStep(Stage(job, final));
        writes.push_back(Ms(Clock::now() - start));
      }
    }
    Figures("a delivery's stage written (the writer)", writes);
  }

  // The station's cost: handing the stage over, and the whole of it written.
  {
    talven::TQueueNotifyChannel channel;
    talven::TUnitRecords records(talven::RecordsSettings(folder, {"bench-2", "", "op", true}), channel, {}, {});
    std::vector<double> handed, written;
    for (std::uint64_t job = 1; job <= 1000; ++job) {
      const auto start = Clock::now();
      records.AddStep(Stage(job, true));
      handed.push_back(Ms(Clock::now() - start));
      records.WaitUntilWritten(10s);
      written.push_back(Ms(Clock::now() - start));
    }
    Figures("a stage handed to the records (the station)", handed);
    Figures("a stage handed over and written", written);
    records.Close(10s);
  }

  // talven-cli units --serial S: the whole process, 20 times.
  {
    const std::filesystem::path state = temp.Path() / "xdg";
    std::filesystem::create_directories(state);
    std::filesystem::create_directory_symlink(std::filesystem::absolute(folder), state / "talven");
    setenv("XDG_STATE_HOME", state.c_str(), 1);
    std::vector<double> runs;
    for (int i = 0; i < 20; ++i) {
      const auto start = Clock::now();
      const int status = talven::test::RunProgram({TALVEN_CLI_PATH, "units", "--serial", Serial(kUnits / 2 + i)});
      runs.push_back(Ms(Clock::now() - start));
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("talven-cli units failed");
    }
    Figures("talven-cli units --serial S (whole process)", runs);
  }
  return 0;
} catch (const std::exception& error) {
  std::fprintf(stderr, "records_bench: %s\n", error.what());
  return 1;
}
