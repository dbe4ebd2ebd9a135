#include "tests/line/FakeLine.h"

#include "line/LineSchema.h"

namespace talven::test {

using TKey = std::pair<std::string, std::int64_t>;

struct TFakeLine::TState {
  mutable std::mutex Mutex;
  mutable std::condition_variable Changed;
  std::optional<std::pair<std::string, std::string>> Refusal;
  THangAt Hang = THangAt::Nothing;
  std::uint64_t Releases = 0;
  std::size_t Hanging = 0;
  bool Tables = true;
  std::map<TKey, TFakeUnit> Committed;
  std::set<TKey> Taken;  // by open transactions
  std::vector<TKey> Order;
  std::size_t Connects = 0;

  // Blocks while calls of this kind hang; called with the lock held.
  void MaybeHang(std::unique_lock<std::mutex>& lock, THangAt where) {
    if (Hang != where) return;
    const std::uint64_t release = Releases;
    ++Hanging;
    Changed.notify_all();
    Changed.wait(lock, [&] { return Releases != release; });
    --Hanging;
  }
};

namespace {

class TFakeLink final : public TLineLink {
 public:
  explicit TFakeLink(std::shared_ptr<TFakeLine::TState> state) : state_(std::move(state)) {}
  ~TFakeLink() override {
    std::lock_guard lock(state_->Mutex);
    Forget();
  }

  TLineRows Run(const std::string& sql, const std::vector<TLineValue>& values) override {
    std::unique_lock lock(state_->Mutex);
    if (sql.starts_with("SELECT schema_version")) {
      if (!state_->Tables) throw ELineError("SQLExecute", "42P01", "relation \"talven.line\" does not exist");
      return {{std::to_string(LineSchemaVersion()), std::string("fake-database")}};
    }
    if (sql.starts_with("INSERT INTO talven.units")) {
      state_->MaybeHang(lock, THangAt::UnitInsert);
      const TKey key{values.at(0).Text, values.at(1).Integer};
      if (state_->Committed.contains(key) || state_->Taken.contains(key)) {
        throw ELineError("SQLExecute", "23505", "duplicate key value violates unique constraint \"units_pkey\"");
      }
      state_->Taken.insert(key);
      unit_ = key;
      pending_ = {};
      pending_.OpenedMs = values.at(10).Integer;
      if (!values.at(2).Null) pending_.SerialNumber = values.at(2).Text;
      return {};
    }
    if (sql.starts_with("INSERT INTO talven.steps")) {
      ++pending_.Steps;
      return {};
    }
    if (sql.starts_with("INSERT INTO talven.readings")) {
      ++pending_.Readings;
      return {};
    }
    if (sql.starts_with("SELECT opened_ms FROM talven.units")) {
      const auto found = state_->Committed.find({values.at(0).Text, values.at(1).Integer});
      if (found == state_->Committed.end()) return {};
      return {{std::to_string(found->second.OpenedMs)}};
    }
    throw ELineError("SQLExecute", "42000", "the fake does not know: " + sql.substr(0, 40));
  }

  void Commit() override {
    std::unique_lock lock(state_->Mutex);
    state_->MaybeHang(lock, THangAt::Commit);
    if (unit_) {
      state_->Committed[*unit_] = pending_;
      state_->Order.push_back(*unit_);
      state_->Taken.erase(*unit_);
      unit_.reset();
      state_->Changed.notify_all();
    }
  }

  void Rollback() override {
    std::lock_guard lock(state_->Mutex);
    Forget();
  }

 private:
  void Forget() {
    if (unit_) state_->Taken.erase(*unit_);
    unit_.reset();
  }

  std::shared_ptr<TFakeLine::TState> state_;
  std::optional<TKey> unit_;
  TFakeUnit pending_;
};

class TFakeDriver final : public TLineDriver {
 public:
  explicit TFakeDriver(std::shared_ptr<TFakeLine::TState> state) : state_(std::move(state)) {}
  std::unique_ptr<TLineLink> Connect(const std::string&, std::chrono::seconds) override {
    std::unique_lock lock(state_->Mutex);
    ++state_->Connects;
    state_->Changed.notify_all();
    state_->MaybeHang(lock, THangAt::Connect);
    if (state_->Refusal) throw ELineError("SQLDriverConnectW", state_->Refusal->first, state_->Refusal->second);
    return std::make_unique<TFakeLink>(state_);
  }

 private:
  std::shared_ptr<TFakeLine::TState> state_;
};

}  // namespace

TFakeLine::TFakeLine() : state_(std::make_shared<TState>()) {}

TFakeLine::~TFakeLine() {
  HangAt(THangAt::Nothing);
  Release();
}

std::shared_ptr<TLineDriver> TFakeLine::Driver() { return std::make_shared<TFakeDriver>(state_); }

void TFakeLine::RefuseConnections(std::optional<std::pair<std::string, std::string>> error) {
  std::lock_guard lock(state_->Mutex);
  state_->Refusal = std::move(error);
}

void TFakeLine::HangAt(THangAt where) {
  std::lock_guard lock(state_->Mutex);
  state_->Hang = where;
}

void TFakeLine::Release() {
  std::lock_guard lock(state_->Mutex);
  state_->Hang = THangAt::Nothing;
  ++state_->Releases;
  state_->Changed.notify_all();
}

bool TFakeLine::WaitUntilHanging(std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->Mutex);
  return state_->Changed.wait_for(lock, timeout, [&] { return state_->Hanging > 0; });
}

void TFakeLine::DropTables() {
  std::lock_guard lock(state_->Mutex);
  state_->Tables = false;
}

void TFakeLine::Put(const std::string& station, std::int64_t unit, TFakeUnit fake) {
  std::lock_guard lock(state_->Mutex);
  state_->Committed[{station, unit}] = std::move(fake);
}

std::map<std::pair<std::string, std::int64_t>, TFakeUnit> TFakeLine::Units() const {
  std::lock_guard lock(state_->Mutex);
  return state_->Committed;
}

std::vector<std::pair<std::string, std::int64_t>> TFakeLine::CommitOrder() const {
  std::lock_guard lock(state_->Mutex);
  return state_->Order;
}

std::size_t TFakeLine::Connects() const {
  std::lock_guard lock(state_->Mutex);
  return state_->Connects;
}

bool TFakeLine::WaitForUnits(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->Mutex);
  return state_->Changed.wait_for(lock, timeout, [&] { return state_->Committed.size() >= count; });
}

}  // namespace talven::test
