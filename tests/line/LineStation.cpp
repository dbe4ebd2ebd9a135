// One station for the tests and the benchmark: it makes COUNT units in its own records
// (RECORDS_FOLDER) while its sender copies them to the line database that
// TALVEN_LINE_DATABASE names, under the station id STATION, one unit every PAUSE_MS;
// then waits until nothing waits (units made before it started too). Prints "made N"
// and "sent N"; exit status 0 when all went, 1 when some still waited after TIMEOUT_S.
//
//   line_station RECORDS_FOLDER STATION COUNT [PAUSE_MS [TIMEOUT_S]]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "line/LineSender.h"
#include "line/OdbcDriver.h"
#include "tests/line/TestStation.h"

int main(int argc, char** argv) {
  using namespace talven;
  using namespace std::chrono_literals;
  if (argc < 4) {
    std::fputs("usage: line_station RECORDS_FOLDER STATION COUNT [PAUSE_MS [TIMEOUT_S]]\n", stderr);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  const std::string station = argv[2];
  const int count = std::atoi(argv[3]);
  const auto pause = std::chrono::milliseconds(argc > 4 ? std::atoi(argv[4]) : 5);
  const auto timeout = std::chrono::seconds(argc > 5 ? std::atoi(argv[5]) : 120);
  const char* connection = std::getenv("TALVEN_LINE_DATABASE");
  if (connection == nullptr) return 2;

  test::TTestStation records(folder, "run-" + station);
  TLineSender sender({.RecordsFolder = folder,
                      .Setting = [connection = std::string(connection), station] {
                        return TLineSetting{connection, "TALVEN_LINE_DATABASE", station, ""};
                      },
                      .Driver = OdbcLineDriver(),
                      .CallBound = 5s,
                      .FirstBackOff = 100ms,
                      .LongestBackOff = 1s,
                      .Look = 50ms},
                     nullptr, {});
  for (int unit = 1; unit <= count; ++unit) {
    records.AddUnit(station + "-SN" + std::to_string(unit), 3);
    std::this_thread::sleep_for(pause);
  }
  if (count > 0) records.CloseUnit();
  std::printf("made %d\n", count);
  std::fflush(stdout);
  // A failed try (a server restarting) is tried again: only nothing waiting ends it.
  const auto end = std::chrono::steady_clock::now() + timeout;
  bool done = false;
  while (!done && std::chrono::steady_clock::now() < end) done = sender.WaitUntilSent(500ms);
  std::printf("sent %zu\n", sender.Sent());
  std::fflush(stdout);
  return done ? 0 : 1;
}
