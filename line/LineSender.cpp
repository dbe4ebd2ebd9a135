#include "line/LineSender.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <random>
#include <system_error>
#include <thread>

#include "line/BoundedLink.h"
#include "line/LineCalls.h"
#include "line/LineRecords.h"
#include "line/LineSchema.h"
#include "line/LineSend.h"
#include "line/LineText.h"
#include "records/Sqlite.h"
#include "records/UnitRecords.h"

namespace talven {

namespace {

using Clock = std::chrono::steady_clock;

bool ConnectionLost(const ELineError& error) { return error.State().starts_with("08"); }

}  // namespace

struct TLineSender::TShared {
  TLineSenderSettings Settings;
  NotifyChannel* Channel = nullptr;  // the owner's; not touched once Closed
  THealthHandler OnHealth;
  std::shared_ptr<char> OwnerAlive = std::make_shared<char>();

  mutable std::mutex Mutex;
  std::condition_variable Changed;
  bool Stopping = false;
  bool Woken = true;
  bool Closed = false;
  TLineHealth Reported;
  std::size_t Looks = 0;
  std::size_t Failures = 0;
  std::size_t SentCount = 0;

  // The thread's own.
  std::unique_ptr<TSqliteConnection> Db;
  std::unique_ptr<TLineLink> Link;
  std::string LinkConnection;  // what Link was made with
  std::string DatabaseId, Station;
  TLineTrouble Trouble = TLineTrouble::None;
  std::string Reason;
  std::chrono::milliseconds BackOff{0};
  Clock::time_point NextTry{};
  std::minstd_rand Jitter{std::random_device{}()};

  void Publish(const TLineHealth& health) {
    std::lock_guard lock(Mutex);
    if (health == Reported) return;
    Reported = health;
    if (!OnHealth || Closed || Channel == nullptr) return;
    Channel->Post([handler = OnHealth, health, alive = std::weak_ptr<char>(OwnerAlive)] {
      if (alive.lock()) handler(health);
    });
  }

  bool StopAsked() {
    std::lock_guard lock(Mutex);
    return Stopping;
  }

  // The records, when there are any: the sender makes none.
  bool OpenRecords() {
    if (Db) return true;
    const std::filesystem::path file = RecordsFile(Settings.RecordsFolder);
    std::error_code error;
    if (Settings.RecordsFolder.empty() || !std::filesystem::exists(file, error)) return false;
    auto db = std::make_unique<TSqliteConnection>(file, std::chrono::milliseconds(2000));
    // As the records' own writer: a commit does not wait for the disk while holding the
    // write lock the station's actions need. A mark lost to a power cut only sends units
    // again, and the line recognises them.
    db->Execute("PRAGMA synchronous = NORMAL");
    TStatement version = db->Prepare("PRAGMA user_version");
    version.Step();
    if (version.Int(0) < 1) return false;  // not made yet by the program that writes them
    Db = std::move(db);
    return true;
  }

  void Fail(const ELineError& error, const std::string& connection) {
    Link.reset();
    Trouble = TroubleOf(error);
    Reason = WithoutSecret(error.what(), connection);
    BackOff = BackOff.count() == 0 ? Settings.FirstBackOff : std::min(BackOff * 2, Settings.LongestBackOff);
    // Up to a fifth more, so that the stations of a line spread out.
    std::uniform_int_distribution<std::int64_t> spread(0, BackOff.count() / 5);
    NextTry = Clock::now() + BackOff + std::chrono::milliseconds(spread(Jitter));
    try {
      SetLineTrouble(*Db, Reason);
    } catch (const ERecordsError&) {
      // The records say it next time; the owner hears it now.
    }
  }

  // Connects and checks the tables, on a new connection when there is none.
  std::int64_t Connect(const TLineSetting& setting) {
    if (!Link || LinkConnection != setting.ConnectionString) {
      Link.reset();
      Link = ConnectBounded(Settings.Driver, setting.ConnectionString, Settings.CallBound);
      LinkConnection = setting.ConnectionString;
      DatabaseId = CheckLineDatabase(*Link);
      SetLastLineDatabase(*Db, DatabaseId);
      SetLastLineConnection(*Db, MaskedConnectionString(setting.ConnectionString));
    }
    Station = LineStationId(*Db, setting.Station, Settings.HostName ? Settings.HostName() : HostName());
    return LineSentThrough(*Db, DatabaseId);
  }

  // The units the line has now, in the records. Written every so many units rather than
  // after each: every write takes the records' write lock, which the station's own
  // actions need; a unit sent but not yet marked when the program ends is sent again,
  // and recognised.
  struct TMarks {
    std::int64_t Sent = -1, Marked = -1;
    std::size_t Unmarked = 0;
    Clock::time_point At = Clock::now();
  };
  void Mark(TMarks& marks) {
    if (marks.Sent <= marks.Marked) return;
    MarkLineSent(*Db, DatabaseId, marks.Sent);
    std::lock_guard lock(Mutex);
    SentCount += marks.Unmarked;
    marks.Marked = marks.Sent;
    marks.Unmarked = 0;
    marks.At = Clock::now();
  }

  // Sends every unit ready now, in order; the count that waits as it goes down.
  void Send(const TLineSetting& setting, TLineHealth& health) {
    bool retried = false;
    TMarks marks;
    for (;;) {
      const bool reused = Link != nullptr && LinkConnection == setting.ConnectionString;
      try {
        marks.Sent = marks.Marked = Connect(setting);
        while (!StopAsked()) {
          const std::optional<std::int64_t> next =
              NextUnitForLine(*Db, marks.Sent, std::chrono::system_clock::now(), Settings.Settle);
          if (!next) break;
          const TLineUnit unit = ReadUnitForLine(*Db, *next);
          SendUnit(*Link, Station, unit);
          marks.Sent = *next;
          ++marks.Unmarked;
          if (marks.Unmarked >= 50 || Clock::now() - marks.At >= std::chrono::seconds(1)) Mark(marks);
          health.Waiting = UnitsWaiting(*Db, marks.Sent);
          health.Trouble = TLineTrouble::None;
          health.Reason.clear();
          Publish(health);
        }
        Mark(marks);
        Trouble = TLineTrouble::None;
        Reason.clear();
        BackOff = std::chrono::milliseconds(0);
        SetLineTrouble(*Db, "");
        health.Waiting = UnitsWaiting(*Db, marks.Sent);
        return;
      } catch (const ELineError& error) {
        try {
          Mark(marks);
        } catch (const ERecordsError&) {
          // Sent again later, and recognised.
        }
        // A connection kept from before may have died with a server that restarted since:
        // one more try on a new one before the line counts as unreachable.
        if (reused && !retried && !error.TimedOut() && ConnectionLost(error)) {
          Link.reset();
          retried = true;
          continue;
        }
        Fail(error, setting.ConnectionString);
        health.Trouble = Trouble;
        health.Reason = Reason;
        // Told in this order: whoever waits for a failed try finds it in the records and
        // in the health.
        Publish(health);
        std::lock_guard lock(Mutex);
        ++Failures;
        Changed.notify_all();
        return;
      }
    }
  }

  // One look: the setting, the count that waits, and a try when one is due.
  void Pass() {
    const TLineSetting setting = Settings.Setting ? Settings.Setting() : TLineSetting{};
    TLineHealth health;
    health.Configured = setting.Configured() || !setting.Problem.empty();
    if (!health.Configured) {
      Link.reset();
      Publish(health);
      return;
    }
    try {
      if (!OpenRecords()) {
        Publish(health);
        return;
      }
      const std::string last = DatabaseId.empty() ? LastLineDatabase(*Db) : DatabaseId;
      const std::int64_t sentThrough = last.empty() ? 0 : LineSentThrough(*Db, last);
      health.Waiting = UnitsWaiting(*Db, sentThrough);
      if (!setting.Problem.empty()) {
        Link.reset();
        health.Trouble = TLineTrouble::Setting;
        health.Reason = setting.Problem;
        Publish(health);
        return;
      }
      health.Trouble = Trouble;
      health.Reason = Reason;
      const bool due = Clock::now() >= NextTry;
      // Another line database set since the last one reached: which it is decides what
      // it lacks, so it is asked even with nothing new to send.
      const bool moved = LastLineConnection(*Db) != MaskedConnectionString(setting.ConnectionString);
      if (due && (moved || NextUnitForLine(*Db, sentThrough, std::chrono::system_clock::now(), Settings.Settle))) {
        Send(setting, health);
      }
      Publish(health);
    } catch (const ERecordsError&) {
      // The records fail (the window and talven-cli say so): opened again next time.
      Db.reset();
    }
  }

  void Run() {
    std::unique_lock lock(Mutex);
    for (;;) {
      Changed.wait_for(lock, Settings.Look, [&] { return Stopping || Woken; });
      if (Stopping) break;
      Woken = false;
      lock.unlock();
      Pass();
      lock.lock();
      ++Looks;
      Changed.notify_all();
    }
    lock.unlock();
    Link.reset();
    Db.reset();
  }
};

TLineSender::TLineSender(TLineSenderSettings settings, NotifyChannel* channel, THealthHandler onHealth)
    : shared_(std::make_shared<TShared>()) {
  shared_->Settings = std::move(settings);
  shared_->Channel = channel;
  shared_->OnHealth = std::move(onHealth);
  std::thread([shared = shared_] { shared->Run(); }).detach();
}

TLineSender::~TLineSender() {
  {
    std::lock_guard lock(shared_->Mutex);
    shared_->Stopping = true;
    shared_->Closed = true;
    // Work posted before now finds its owner gone (it runs on the owner's thread, as this does).
    shared_->OwnerAlive.reset();
    shared_->Changed.notify_all();
  }
  WatchLineCallsAtExit();
}

TLineHealth TLineSender::Health() const {
  std::lock_guard lock(shared_->Mutex);
  return shared_->Reported;
}

std::size_t TLineSender::Sent() const {
  std::lock_guard lock(shared_->Mutex);
  return shared_->SentCount;
}

std::size_t TLineSender::Failures() const {
  std::lock_guard lock(shared_->Mutex);
  return shared_->Failures;
}

void TLineSender::Wake() {
  std::lock_guard lock(shared_->Mutex);
  shared_->Woken = true;
  shared_->Changed.notify_all();
}

bool TLineSender::WaitUntilSent(std::chrono::milliseconds timeout) {
  std::unique_lock lock(shared_->Mutex);
  const std::size_t looks = shared_->Looks;
  const std::size_t failures = shared_->Failures;
  shared_->Woken = true;
  shared_->Changed.notify_all();
  const bool ended = shared_->Changed.wait_for(lock, timeout, [&] {
    return shared_->Failures != failures || (shared_->Looks > looks && shared_->Reported.Waiting == 0);
  });
  return ended && shared_->Failures == failures;
}

}  // namespace talven
