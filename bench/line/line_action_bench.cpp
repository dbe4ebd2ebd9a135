// An action's time at the station with the line database up, hung (SIGSTOP on every
// process of the server, once the first units went) and not set: the time from handing
// a delivery's two stages to the unit records until they are written, an action every
// 5 ms, while the station's sender copies the units that close (one every ten actions)
// to the line database, a PostgreSQL 15 of the bench's own. The sender only reads the
// records between its calls to the server, so the three must agree within a few
// milliseconds.
//
//   line_action_bench [ACTIONS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "line/BoundedLink.h"
#include "line/LineSchema.h"
#include "line/LineSender.h"
#include "line/OdbcDriver.h"
#include "records/UnitRecords.h"
#include "tests/support/PostgresServer.h"
#include "tests/support/TempFolder.h"
#include "transport/serial/QueueNotifyChannel.h"

using namespace talven;
using namespace talven::test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

enum class TLine { NotSet, Up, Hung };

TStatusReading Reading(const std::string& serial) {
  TStatusReading reading;
  reading.Outcome = TReadingOutcome::Answered;
  reading.StateKnown = true;
  reading.Target.Port = "ttyUSB0";
  reading.Identity.SerialNumber = serial;
  return reading;
}

TJobEvent Stage(std::uint64_t action, TJobStage stage) {
  TJobEvent event;
  event.Time = std::chrono::system_clock::now();
  event.Action = event.Job = action;
  event.Button = "btnLPTTest";
  event.Interface = "parallel";
  event.Queue = "2-parallel";
  event.JobName = "并口打印";
  event.Bytes = event.Total = 3007;
  event.Stage = stage;
  event.Outcome = stage == TJobStage::Ended ? TJobOutcome::Completed : TJobOutcome::None;
  return event;
}

struct TFigures {
  double Median = 0, P99 = 0, Max = 0;
  std::size_t Sent = 0;
  TLineHealth Health;
};

TFigures Run(TLine line, int actions, TPostgresServer& server, const std::string& connection) {
  TTempFolder folder;
  TQueueNotifyChannel channel;
  std::vector<std::string> troubles;
  TUnitRecords records(RecordsSettings(folder.Path(), {"bench", "", "bench", true}), channel,
                       [&troubles](const TRecordsHealth& health) {
                         if (!health.Ok) troubles.push_back(health.Reason);
                       },
                       {});
  std::unique_ptr<TLineSender> sender;
  if (line != TLine::NotSet) {
    sender = std::make_unique<TLineSender>(
        TLineSenderSettings{.RecordsFolder = folder.Path(),
                            .Setting = [connection] { return TLineSetting{connection, "bench", "bench", ""}; },
                            .Driver = OdbcLineDriver(),
                            .CallBound = 1s,
                            .Look = 100ms},
        nullptr, TLineSender::THealthHandler{});
  }
  std::vector<double> times;
  for (int action = 1; action <= actions; ++action) {
    if (line == TLine::Hung && action == 51) {
      // Once the first units went: the sender has a connection the server then hangs on.
      while (sender->Sent() < 2) std::this_thread::sleep_for(10ms);
      server.Hang();
    }
    if (action % 10 == 1) {
      records.AddReading({std::chrono::system_clock::now(), static_cast<std::uint64_t>(action), "btnReadStatus", true,
                          Reading("SN-" + std::to_string(action)), "{}", "", 0});
      records.WaitUntilWritten(10s);
    }
    const auto start = Clock::now();
    records.AddStep({Stage(static_cast<std::uint64_t>(action), TJobStage::Sent)});
    records.AddStep({Stage(static_cast<std::uint64_t>(action), TJobStage::Ended)});
    records.WaitUntilWritten(10s);
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    channel.Drain();
    std::this_thread::sleep_for(5ms);
  }
  TFigures figures;
  std::sort(times.begin(), times.end());
  figures.Median = times[times.size() / 2];
  figures.P99 = times[times.size() * 99 / 100];
  figures.Max = times.back();
  if (sender) {
    figures.Sent = sender->Sent();
    figures.Health = sender->Health();
  }
  if (line == TLine::Hung) server.Resume();
  records.Close(5s);
  for (const std::string& trouble : troubles) std::printf("  the records could not be written: %s\n", trouble.c_str());
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  const int actions = argc > 1 ? std::atoi(argv[1]) : 1000;
  if (auto why = TPostgresServer::MissingReason()) {
    std::fprintf(stderr, "no PostgreSQL server here: %s\n", why->c_str());
    return 2;
  }
  TPostgresServer server;
  server.Start();
  setenv("ODBCSYSINI", server.OdbcFolder().c_str(), 1);
  std::printf("%d actions (a delivery's two stages written to the unit records), a unit closing every 10\n", actions);
  std::printf("%-16s %10s %10s %10s %6s %8s  %s\n", "line database", "median ms", "p99 ms", "max ms", "sent",
              "waiting", "sender");
  int round = 0;
  for (const TLine line : {TLine::NotSet, TLine::Up, TLine::Hung, TLine::NotSet, TLine::Up, TLine::Hung}) {
    const std::string database = "line" + std::to_string(++round);
    server.CreateDatabase(database);
    const std::string connection = server.AdministratorConnection(database);
    InitLineDatabase(*ConnectBounded(OdbcLineDriver(), connection, 30s), NewLineDatabaseId());
    const TFigures figures = Run(line, actions, server, connection);
    const char* name = line == TLine::NotSet ? "not set" : line == TLine::Up ? "up" : "hung (SIGSTOP)";
    std::printf("%-16s %10.2f %10.2f %10.2f %6zu %8zu  %s\n", name, figures.Median, figures.P99, figures.Max,
                figures.Sent, figures.Health.Waiting,
                line == TLine::NotSet ? "-" : (figures.Health.Reason.empty() ? "ok" : figures.Health.Reason.c_str()));
  }
  return 0;
}
