#include "app/cli/CliLine.h"

#include <charconv>
#include <system_error>
#include <thread>

#include "app/StationFiles.h"
#include "app/cli/CliStatus.h"
#include "common/JsonText.h"
#include "line/BoundedLink.h"
#include "line/LineHealth.h"
#include "line/LineQuery.h"
#include "line/LineRecords.h"
#include "line/LineSchema.h"
#include "line/LineSender.h"
#include "line/LineText.h"
#include "line/OdbcDriver.h"
#include "records/UnitRecords.h"

namespace talven::cli {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every call to the server.
constexpr auto kCallBound = 10s;

[[noreturn]] void Misuse(const TRun& run, const std::string& text) {
  throw ECliError(TExitStatus::Usage, text + " (see: talven-cli " + std::string(run.Command.Name) + " --help)");
}

TLineSetting Setting(const TRun& run) { return ReadLineSetting(CliFolders(run.Environment).Station); }

// The setting, or the error that says why there is none to use.
TLineSetting UsableSetting(const TRun& run) {
  TLineSetting setting = Setting(run);
  if (!setting.Problem.empty()) throw ECliError(TExitStatus::LineDatabase, setting.Problem);
  if (!setting.Configured()) {
    throw ECliError(TExitStatus::Usage,
                    "no line database is set: set TALVEN_LINE_DATABASE, or [line] database in " +
                        StationSettingsFile(CliFolders(run.Environment).Station).string());
  }
  return setting;
}

[[noreturn]] void LineFailed(const TLineSetting& setting, const ELineError& error, const std::string& doing) {
  throw ECliError(TExitStatus::LineDatabase, "the line database " + doing + ": " +
                                                 WithoutSecret(error.what(), setting.ConnectionString));
}

std::unique_ptr<TLineLink> Connect(const TLineSetting& setting) {
  try {
    return ConnectBounded(OdbcLineDriver(), setting.ConnectionString, kCallBound);
  } catch (const ELineError& error) {
    LineFailed(setting, error, "cannot be reached");
  }
}

std::optional<TSqliteConnection> StationRecords(const fs::path& folder) {
  const fs::path file = RecordsFile(folder);
  std::error_code ec;
  if (folder.empty() || !fs::exists(file, ec)) return std::nullopt;
  try {
    return std::optional<TSqliteConnection>(std::in_place, file, std::chrono::seconds(2), true);
  } catch (const ERecordsError&) {
    return std::nullopt;
  }
}

// What the records say of the line: the units that wait and the last trouble met.
TLineHealth RecordedHealth(const fs::path& recordsFolder, const TLineSetting& setting) {
  TLineHealth health;
  health.Configured = setting.Configured() || !setting.Problem.empty();
  if (!health.Configured) return health;
  if (std::optional<TSqliteConnection> db = StationRecords(recordsFolder)) {
    try {
      const std::string last = LastLineDatabase(*db);
      health.Waiting = UnitsWaiting(*db, last.empty() ? 0 : LineSentThrough(*db, last));
      if (setting.Problem.empty()) {
        health.Reason = LineTrouble(*db);
        if (!health.Reason.empty()) health.Trouble = TLineTrouble::Refused;
      }
    } catch (const ERecordsError&) {
      // Records not made yet, or unreadable: the records' own warning says so.
    }
  }
  if (!setting.Problem.empty()) {
    health.Trouble = TLineTrouble::Setting;
    health.Reason = setting.Problem;
  }
  return health;
}

void RunInit(TRun& run) {
  const TLineSetting setting = UsableSetting(run);
  const std::unique_ptr<TLineLink> link = Connect(setting);
  TLineInit init;
  try {
    init = InitLineDatabase(*link, NewLineDatabaseId());
  } catch (const ELineError& error) {
    if (error.State() == "42501") {
      throw ECliError(TExitStatus::LineDatabase,
                      "the line database's account may not make the tables (" +
                          WithoutSecret(error.Words(), setting.ConnectionString) +
                          "): run talven-cli db init once with the account that owns the database (give its "
                          "connection string in TALVEN_LINE_DATABASE), or have its administrator run the SQL that "
                          "talven-cli db schema prints; the stations need only to read and add rows");
    }
    LineFailed(setting, error, "refused the tables");
  }
  run.Result.Add("from_version", static_cast<std::uint64_t>(init.From))
      .Add("version", static_cast<std::uint64_t>(init.To))
      .Add("database_id", init.Id);
  if (run.Json) return;
  if (init.From == init.To) {
    run.Text += "the line database's tables are of version " + std::to_string(init.To) + " already\n";
  } else if (init.From == 0) {
    run.Text += "the line database's tables are made, version " + std::to_string(init.To) + "\n";
  } else {
    run.Text += "the line database's tables are brought from version " + std::to_string(init.From) + " to " +
                std::to_string(init.To) + "\n";
  }
}

void RunStatus(TRun& run) {
  const TLineSetting setting = Setting(run);
  const TStationFolders folders = CliFolders(run.Environment);
  if (!setting.Configured() && setting.Problem.empty()) {
    run.Result.Add("configured", false);
    if (!run.Json) run.Text += "no line database is set: the station works alone\n";
    return;
  }
  const TLineHealth recorded = RecordedHealth(folders.Records, setting);
  std::string station = setting.Station.value_or("");
  if (station.empty()) {
    if (std::optional<TSqliteConnection> db = StationRecords(folders.Records)) {
      try {
        TStatement value = db->Prepare("SELECT value FROM station WHERE name = 'station_id'");
        if (value.Step()) station = value.Text(0);
      } catch (const ERecordsError&) {
      }
    }
    if (station.empty()) station = HostName();
  }
  run.Result.Add("configured", true)
      .Add("source", setting.Source)
      .Add("connection", MaskedConnectionString(setting.ConnectionString))
      .Add("station", station)
      .Add("waiting", static_cast<std::uint64_t>(recorded.Waiting));
  if (!run.Json) {
    run.Text += "line database (" + setting.Source + "): " +
                (setting.Configured() ? MaskedConnectionString(setting.ConnectionString) : std::string("not used")) +
                "\nstation: " + station + "\nunits waiting to be sent: " + std::to_string(recorded.Waiting) + "\n";
  }
  if (!setting.Problem.empty()) throw ECliError(TExitStatus::LineDatabase, setting.Problem);
  const std::unique_ptr<TLineLink> link = Connect(setting);
  TLineDatabase database;
  try {
    database = ReadLineDatabase(*link);
  } catch (const ELineError& error) {
    LineFailed(setting, error, "cannot be read");
  }
  run.Result.Add("version", static_cast<std::uint64_t>(database.Version));
  if (!database.Id.empty()) run.Result.Add("database_id", database.Id);
  if (!run.Json) {
    run.Text += database.Version == 0 ? std::string("reached; it has no Talven tables (talven-cli db init)\n")
                                      : "reached; its tables are of version " + std::to_string(database.Version) + "\n";
  }
  if (database.Version != LineSchemaVersion()) {
    throw ECliError(TExitStatus::LineDatabase,
                    database.Version == 0 ? "the line database has no Talven tables (talven-cli db init makes them)"
                                          : "the line database's tables are of version " +
                                                std::to_string(database.Version) + ", this program's are of version " +
                                                std::to_string(LineSchemaVersion()));
  }
}

std::chrono::seconds SendTimeout(const TRun& run) {
  const std::optional<std::string> text = run.Args.Value("timeout");
  if (!text) return 60s;
  unsigned seconds = 0;
  const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), seconds);
  if (ec != std::errc() || end != text->data() + text->size() || seconds == 0 || seconds > 86'400) {
    Misuse(run, "--timeout takes whole seconds from 1 to 86400, not \"" + *text + "\"");
  }
  return std::chrono::seconds(seconds);
}

void RunSend(TRun& run) {
  const std::chrono::seconds timeout = SendTimeout(run);
  const TLineSetting setting = UsableSetting(run);
  const TStationFolders folders = CliFolders(run.Environment);
  const fs::path station = folders.Station;
  TLineSender sender({.RecordsFolder = folders.Records,
                      .Setting = [station] { return ReadLineSetting(station); },
                      .Driver = OdbcLineDriver(),
                      .CallBound = kCallBound},
                     nullptr, {});
  // In short waits, so that Ctrl-C ends it at once.
  const auto end = std::chrono::steady_clock::now() + timeout;
  bool sent = false;
  bool stopped = false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    if (run.Environment.Stops != nullptr && run.Environment.Stops->load() > 0) {
      stopped = true;
      break;
    }
    if (sender.WaitUntilSent(std::min(left, std::chrono::milliseconds(200)))) {
      sent = true;
      break;
    }
    // One failed try is the answer: a script wants it now, not after the back-off.
    if (sender.Failures() > 0) break;
  }
  const TLineHealth health = sender.Health();
  run.Result.Add("sent", static_cast<std::uint64_t>(sender.Sent()))
      .Add("waiting", static_cast<std::uint64_t>(health.Waiting));
  if (!run.Json) {
    run.Text += std::to_string(sender.Sent()) + " unit(s) sent to the line database, " +
                std::to_string(health.Waiting) + " waiting\n";
  }
  if (stopped) throw ECliError(TExitStatus::Interrupted, "interrupted");
  if (sent) return;
  if (health.Trouble != TLineTrouble::None) throw ECliError(TExitStatus::LineDatabase, LineWarningText(health));
  throw ECliError(TExitStatus::LineDatabase,
                  std::to_string(health.Waiting) + " unit(s) still wait after " + std::to_string(timeout.count()) +
                      " s (a unit goes once every step of it has ended)");
}

}  // namespace

void RunDb(TRun& run) {
  const std::vector<std::string>& words = run.Args.Positionals;
  if (words.empty()) Misuse(run, "init, schema, status or send is missing");
  if (words.size() > 1) Misuse(run, "unexpected \"" + words[1] + "\"");
  const std::string& what = words[0];
  if (run.Args.Has("timeout") && what != "send") Misuse(run, "--timeout goes with send");
  if (what == "init") return RunInit(run);
  if (what == "status") return RunStatus(run);
  if (what == "send") return RunSend(run);
  if (what == "schema") {
    const std::string script = LineSchemaScript(NewLineDatabaseId());
    run.Result.Add("version", static_cast<std::uint64_t>(LineSchemaVersion())).Add("sql", script);
    if (!run.Json) run.Text += script;
    return;
  }
  Misuse(run, "unknown \"" + what + "\" (init, schema, status or send)");
}

std::vector<TUnitRow> LineUnits(const TRun& run, const TUnitFilter& filter) {
  const TLineSetting setting = UsableSetting(run);
  const std::unique_ptr<TLineLink> link = Connect(setting);
  try {
    return ListLineUnits(*link, filter);
  } catch (const ELineError& error) {
    LineFailed(setting, error, "cannot be read");
  }
}

std::vector<TUnitRecord> LineRecordsOf(const TRun& run, const std::string& serialNumber) {
  const TLineSetting setting = UsableSetting(run);
  const std::unique_ptr<TLineLink> link = Connect(setting);
  try {
    return LineUnitRecords(*link, serialNumber);
  } catch (const ELineError& error) {
    LineFailed(setting, error, "cannot be read");
  }
}

std::unique_ptr<TLineSender> StartLineSender(const TStationFolders& folders) {
  const fs::path station = folders.Station;
  if (!ReadLineSetting(station).Configured()) return nullptr;
  return std::make_unique<TLineSender>(TLineSenderSettings{.RecordsFolder = folders.Records,
                                                           .Setting = [station] { return ReadLineSetting(station); },
                                                           .Driver = OdbcLineDriver(),
                                                           .CallBound = kCallBound},
                                       nullptr, TLineSender::THealthHandler{});
}

std::string LineWarning(const fs::path& recordsFolder, const TLineSetting& setting) {
  const TLineHealth health = RecordedHealth(recordsFolder, setting);
  if (health.Trouble != TLineTrouble::Setting && health.Waiting == 0) return {};
  return LineWarningText(health);
}

}  // namespace talven::cli
