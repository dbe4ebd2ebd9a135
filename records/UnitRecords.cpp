#include "records/UnitRecords.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <optional>
#include <thread>
#include <utility>

#include "records/RecordsFile.h"
#include "records/RecordsSchema.h"
#include "records/RunLock.h"
#include "records/UnitStore.h"

namespace talven {

namespace {

using namespace std::chrono_literals;

// The destructor's bound: an exit never hangs on a database that does not answer.
constexpr auto kCloseBound = 1s;

}  // namespace

std::filesystem::path RecordsFile(const std::filesystem::path& folder) { return folder / "records.sqlite"; }

struct TUnitRecords::TShared {
  TUnitRecordsSettings Settings;
  NotifyChannel* Channel = nullptr;  // the owner's; not touched once Closed
  THealthHandler OnHealth;
  TUnitHandler OnUnit;
  std::shared_ptr<char> OwnerAlive = std::make_shared<char>();
  std::thread Thread;

  mutable std::mutex Mutex;
  mutable std::condition_variable Changed;
  std::deque<std::function<void(TUnitStore&)>> Pending;
  bool Writing = false;   // the front entry is being written
  bool Failed = false;    // the last try failed: entries wait for the next
  bool NewEntries = true;  // a first look at once, for the unit the owner shows
  bool Stopping = false;  // Close: end the run, write what waits, one more try
  bool Closed = false;
  bool Done = false;
  TOpenUnit Current;
  TRecordsHealth Reported;
  std::optional<TUnitSummary> Shown;

  // The database as this thread holds it: opened (again) when needed.
  std::unique_ptr<TSqliteConnection> Db;
  std::unique_ptr<TUnitStore> Store;
  std::unique_ptr<TRunLock> Lock;
  bool Started = false;  // this run is in the records and abandoned units are closed
  bool FirstLook = true;  // the owner has not been shown the unit yet
  std::int64_t DataVersion = -1;

  // Posts to the owner's thread; the handler is dropped there once the owner is gone.
  // Called with Mutex held, so that Close cannot return in between.
  template <typename T>
  void Tell(const std::function<void(const T&)>& handler, T value) {
    if (!handler || Closed || Channel == nullptr) return;
    Channel->Post([handler, value = std::move(value), alive = std::weak_ptr<char>(OwnerAlive)] {
      if (alive.lock()) handler(value);
    });
  }

  void Report(const std::string& error) {
    TRecordsHealth health;
    if (!error.empty()) health = {false, error, Pending.size()};
    // The count too: the status line says how many wait.
    if (health == Reported) return;
    Reported = health;
    Tell(OnHealth, health);
  }

  // Opens the database, brings its tables up to date, names this run and closes the unit
  // of a run that was killed. Throws what the database throws.
  void Open() {
    if (Store) return;
    if (Settings.Folder.empty()) throw ERecordsError("open", SQLITE_CANTOPEN, "no folder for the records (no home)");
    const std::filesystem::path file = RecordsFile(Settings.Folder);
    PrepareRecordsFile(file);
    auto db = std::make_unique<TSqliteConnection>(file, Settings.BusyTimeout);
    db->Execute("PRAGMA journal_mode = WAL");
    // Committed transactions survive a program that is killed; NORMAL with WAL loses
    // at most the last ones to a power cut, which the station log's flushed lines keep.
    db->Execute("PRAGMA synchronous = NORMAL");
    db->Execute("PRAGMA foreign_keys = ON");
    MigrateRecords(*db);
    auto store = std::make_unique<TUnitStore>(*db, Settings.Run);
    store->SetJudge(Settings.Judge);
    if (!Started) {
      const auto now = std::chrono::system_clock::now();
      store->StartRun(now);
      if (Settings.Run.OwnsUnits && !Lock) Lock = TRunLock::Take(Settings.Folder, Settings.Run.Run);
      const std::filesystem::path folder = Settings.Folder;
      store->CloseAbandoned([&folder](const std::string& run) { return RunAlive(folder, run); }, now);
      Started = true;
    }
    Db = std::move(db);
    Store = std::move(store);
  }

  void Drop() {
    Store.reset();
    Db.reset();
  }

  // The open unit's record to the owner, when it changed.
  void ShowUnit() {
    TUnitSummary summary = Store->Summary();
    std::lock_guard lock(Mutex);
    Current = {summary.Id, summary.SerialNumber};
    if (Shown && *Shown == summary) return;
    Shown = summary;
    Tell(OnUnit, summary);
  }

  // Another program's commit shows as a new data version.
  bool OthersChanged() {
    TStatement version = Db->Prepare("PRAGMA data_version");
    version.Step();
    const std::int64_t now = version.Int(0);
    const bool changed = DataVersion != -1 && now != DataVersion;
    DataVersion = now;
    return changed;
  }

  void Run() {
    std::unique_lock lock(Mutex);
    for (;;) {
      const auto wakeUp = [&] { return Stopping || (NewEntries && !Failed) || (!Pending.empty() && !Failed); };
      const auto wait = Failed ? Settings.RetryAfter : Settings.Refresh;
      const bool woken = Changed.wait_for(lock, wait, wakeUp);
      NewEntries = false;
      if (Pending.empty() && Stopping) break;
      lock.unlock();
      std::string trouble;
      bool refresh = !woken;
      try {
        Open();
        for (;;) {
          std::function<void(TUnitStore&)> write;
          {
            std::lock_guard guard(Mutex);
            if (Pending.empty()) break;
            write = Pending.front();
            Writing = true;
          }
          write(*Store);
          {
            std::lock_guard guard(Mutex);
            Pending.pop_front();
            Writing = false;
          }
          refresh = true;
        }
        if (refresh || OthersChanged() || FirstLook) {
          ShowUnit();
          FirstLook = false;
        }
      } catch (const std::exception& error) {
        trouble = error.what();
        // A database that failed is opened again for the next try: the folder may have
        // been mended, the file replaced.
        Drop();
      }
      lock.lock();
      Writing = false;
      Failed = !trouble.empty();
      Report(trouble);
      Changed.notify_all();
      if (Stopping && (Pending.empty() || Failed)) break;
    }
    Done = true;
    Changed.notify_all();
  }
};

TUnitRecords::TUnitRecords(TUnitRecordsSettings settings, NotifyChannel& channel, THealthHandler onHealth,
                           TUnitHandler onUnit)
    : shared_(std::make_shared<TShared>()) {
  shared_->Settings = std::move(settings);
  shared_->Channel = &channel;
  shared_->OnHealth = std::move(onHealth);
  shared_->OnUnit = std::move(onUnit);
  // What is open now, so that the first delivery already names it: a read that a writer
  // never blocks (write-ahead log), and that finds nothing in records not made yet.
  try {
    const std::filesystem::path file = RecordsFile(shared_->Settings.Folder);
    std::error_code ec;
    if (!shared_->Settings.Folder.empty() && std::filesystem::exists(file, ec)) {
      TSqliteConnection db(file, std::chrono::milliseconds(100), true);
      TStatement open = db.Prepare("SELECT id, serial_number FROM units WHERE state = 'open'");
      if (open.Step()) shared_->Current = {open.Int(0), open.OptionalText(1)};
    }
  } catch (const std::exception&) {
    // The writer meets the same trouble and reports it.
  }
  shared_->Thread = std::thread([shared = shared_] { shared->Run(); });
}

TUnitRecords::~TUnitRecords() {
  if (!shared_->Closed) Close(kCloseBound);
}

void TUnitRecords::Enqueue(std::function<void(TUnitStore&)> write) {
  {
    std::lock_guard lock(shared_->Mutex);
    if (shared_->Stopping) return;
    shared_->Pending.push_back(std::move(write));
    shared_->NewEntries = true;
  }
  shared_->Changed.notify_all();
}

void TUnitRecords::AddReading(TReadingEntry entry) {
  const TPrinterIdentity& id = entry.Reading.Identity;
  if (entry.IdentityPath && !id.SerialNumber.empty()) {
    // Counts at once for what this program does next, before it is written.
    std::lock_guard lock(shared_->Mutex);
    const std::string shown = ShownText(id.SerialNumber);
    if (shared_->Current.SerialNumber != shown) shared_->Current = {0, shown};
  }
  Enqueue([entry = std::move(entry)](TUnitStore& store) { store.AddReading(entry); });
}

void TUnitRecords::AddStep(TStepEntry entry) {
  Enqueue([entry = std::move(entry)](TUnitStore& store) { store.AddStep(entry); });
}

void TUnitRecords::EndContinuous() {
  const auto time = std::chrono::system_clock::now();
  Enqueue([time](TUnitStore& store) { store.EndContinuous(time); });
}

void TUnitRecords::AddFirmwareCheck(TFirmwareCheckEntry entry) {
  Enqueue([entry = std::move(entry)](TUnitStore& store) { store.AddFirmwareCheck(entry); });
}

void TUnitRecords::CloseUnit(TCloseReason reason) {
  {
    std::lock_guard lock(shared_->Mutex);
    shared_->Current = {};
  }
  const auto time = std::chrono::system_clock::now();
  Enqueue([time, reason](TUnitStore& store) { store.CloseUnit(reason, time); });
}

TOpenUnit TUnitRecords::Current() const {
  std::lock_guard lock(shared_->Mutex);
  return shared_->Current;
}

bool TUnitRecords::WaitUntilWritten(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(shared_->Mutex);
  return shared_->Changed.wait_for(lock, timeout, [&] {
    return (shared_->Pending.empty() && !shared_->Writing) || shared_->Failed || shared_->Done;
  }) && shared_->Pending.empty() && !shared_->Failed;
}

std::size_t TUnitRecords::Close(std::chrono::milliseconds timeout) {
  const auto time = std::chrono::system_clock::now();
  Enqueue([time](TUnitStore& store) { store.EndRun(time); });
  std::unique_lock lock(shared_->Mutex);
  shared_->Stopping = true;
  // One more try for what failed before.
  shared_->Failed = false;
  shared_->Changed.notify_all();
  const bool ended = shared_->Changed.wait_for(lock, timeout, [&] { return shared_->Done; });
  const std::size_t lost = shared_->Pending.size();
  shared_->Closed = true;
  lock.unlock();
  if (ended) {
    shared_->Thread.join();
  } else {
    shared_->Thread.detach();
  }
  return lost;
}

}  // namespace talven
