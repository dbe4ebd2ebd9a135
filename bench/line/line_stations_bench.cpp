// 20 stations x 500 units sent to one line database (a PostgreSQL 15 of the bench's own),
// each station a program of its own (line_station) with its records made beforehand; the
// server crashed (pg_ctl stop -m immediate) and started again once half the units are
// there. Prints units per second and checks that every unit is there exactly once.
//
//   line_stations_bench [STATIONS [UNITS [--no-restart]]]
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "line/BoundedLink.h"
#include "line/LineSchema.h"
#include "line/OdbcDriver.h"
#include "tests/line/TestStation.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PostgresServer.h"
#include "tests/support/TempFolder.h"

using namespace talven;
using namespace talven::test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

long Count(TPostgresServer& server) { return std::atol(server.Sql("line", "SELECT count(*) FROM talven.units").c_str()); }

}  // namespace

int main(int argc, char** argv) {
  const int stations = argc > 1 ? std::atoi(argv[1]) : 20;
  const int units = argc > 2 ? std::atoi(argv[2]) : 500;
  const bool restart = !(argc > 3 && std::string(argv[3]) == "--no-restart");
  if (auto why = TPostgresServer::MissingReason()) {
    std::fprintf(stderr, "no PostgreSQL server here: %s\n", why->c_str());
    return 2;
  }
  TPostgresServer server;
  server.Start();
  server.CreateDatabase("line");
  setenv("ODBCSYSINI", server.OdbcFolder().c_str(), 1);
  const std::string connection = server.AdministratorConnection("line");
  InitLineDatabase(*ConnectBounded(OdbcLineDriver(), connection, 30s), NewLineDatabaseId());

  TTempFolder folder;
  const auto makeStart = Clock::now();
  for (int s = 1; s <= stations; ++s) {
    TTestStation records(folder / ("S" + std::to_string(s)), "bench");
    records.Db().Execute("PRAGMA synchronous = OFF");  // the bench's records, made fast
    for (int u = 1; u <= units; ++u) records.AddUnit("S" + std::to_string(s) + "-" + std::to_string(u), 3);
    records.CloseUnit();
  }
  std::printf("records of %d stations x %d units (3 steps, 1 reading each) made in %.1f s\n", stations, units,
              Seconds(Clock::now() - makeStart));

  setenv("TALVEN_LINE_DATABASE", connection.c_str(), 1);
  const long total = static_cast<long>(stations) * units;
  std::vector<std::unique_ptr<TChildProcess>> programs;
  const auto start = Clock::now();
  for (int s = 1; s <= stations; ++s) {
    programs.push_back(std::make_unique<TChildProcess>());
    const std::string name = "S" + std::to_string(s);
    programs.back()->Start({LINE_STATION_PATH, (folder / name).string(), name, "0", "0", "600"},
                           (folder / (name + ".out")).string());
  }
  bool restarted = !restart;
  double downFor = 0;
  for (;;) {
    const long there = Count(server);
    if (!restarted && there >= total / 2) {
      const auto down = Clock::now();
      server.Stop(true);
      std::printf("server crashed at %ld units, %.1f s in\n", there, Seconds(down - start));
      std::this_thread::sleep_for(1s);
      server.Start();
      downFor = Seconds(Clock::now() - down);
      std::printf("server back after %.1f s\n", downFor);
      restarted = true;
    }
    if (there >= total) break;
    bool running = false;
    for (auto& program : programs) running = running || !program->Poll();
    if (!running) break;
    std::this_thread::sleep_for(100ms);
  }
  const double elapsed = Seconds(Clock::now() - start);
  int failed = 0;
  for (auto& program : programs) {
    const int status = program->Wait();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
  }
  // The key cannot repeat under the table's own constraint, so "exactly once" is told by the
  // bench's serial numbers, each made once and only at its own station.
  const std::string check = server.Sql(
      "line", "SELECT count(*) || ' ' || count(DISTINCT serial_number) || ' ' || "
              "count(*) FILTER (WHERE serial_number LIKE station || '-%') || ' ' || count(DISTINCT station) "
              "FROM talven.units");
  const std::string perStation = server.Sql(
      "line", "SELECT min(n) || ' ' || max(n) FROM (SELECT count(*) AS n FROM talven.units GROUP BY station) x");
  const std::string steps = server.Sql("line", "SELECT count(*) FROM talven.steps");
  const std::string readings = server.Sql("line", "SELECT count(*) FROM talven.readings");
  std::printf("%ld units from %d stations at the line in %.1f s: %.0f units/s%s\n", total, stations, elapsed,
              static_cast<double>(total) / elapsed, restart ? " (the server down and recovering included)" : "");
  std::printf("units, distinct serial numbers, from their own station, stations: %s", check.c_str());
  std::printf("units per station (least, most): %s", perStation.c_str());
  std::printf("steps: %s", steps.c_str());
  std::printf("readings: %s", readings.c_str());
  std::printf("station programs that failed: %d\n", failed);
  const std::string all = std::to_string(total);
  const bool whole = check == all + " " + all + " " + all + " " + std::to_string(stations) + "\n" &&
                     steps == std::to_string(total * 3) + "\n" && readings == all + "\n";
  std::printf("%s\n", whole && failed == 0 ? "every unit there exactly once" : "UNITS MISSING OR TWICE");
  return whole && failed == 0 ? 0 : 1;
}
