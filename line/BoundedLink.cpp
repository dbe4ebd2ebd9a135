#include "line/BoundedLink.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <optional>
#include <functional>
#include <mutex>
#include <thread>

#include "line/LineCalls.h"

namespace talven {

namespace {

// What the call thread and its link share; the thread holds it for as long as it runs.
struct TCallState {
  std::mutex Mutex;
  std::condition_variable Changed;
  std::deque<std::function<void(TCallState&)>> Work;
  bool Quit = false;
  bool Ended = false;  // the thread has let go of the connection
  // Touched on the call thread only.
  std::unique_ptr<TLineLink> Inner;

  static void Run(std::shared_ptr<TCallState> state) {
    std::unique_lock lock(state->Mutex);
    for (;;) {
      state->Changed.wait(lock, [&] { return state->Quit || !state->Work.empty(); });
      if (state->Work.empty()) break;
      std::function<void(TCallState&)> work = std::move(state->Work.front());
      state->Work.pop_front();
      lock.unlock();
      work(*state);
      work = nullptr;
      lock.lock();
    }
    lock.unlock();
    // The connection ends here, on its own thread, however long the driver takes; not
    // once the program is ending: the thread then waits for the process to take it along.
    if (state->Inner) {
      if (!LineCallBegins()) {
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
      }
      state->Inner.reset();
      LineCallEnds();
    }
    std::lock_guard done(state->Mutex);
    state->Ended = true;
    state->Changed.notify_all();
  }
};

// How long the end of a link waits for its connection to close.
constexpr std::chrono::milliseconds kLetGo{300};

// An error as plain values: no exception object (nor the string a standard exception
// shares among its copies) passes between the threads.
struct TError {
  std::string Call, State, Words;
};

// One call's outcome, shared with the call thread, which may finish it after the caller
// has given up.
struct TOutcome {
  bool Done = false;
  TLineRows Rows;
  std::optional<TError> Error;
};

// Appended, not added up: GCC 12 warns falsely (-Wrestrict) on a literal + a temporary.
std::string Seconds(std::chrono::milliseconds bound) {
  const auto tenths = (bound.count() + 50) / 100;
  std::string text = std::to_string(tenths / 10);
  if (tenths % 10 != 0) {
    text += '.';
    text += std::to_string(tenths % 10);
  }
  text += " s";
  return text;
}

class TBoundedLink final : public TLineLink {
 public:
  explicit TBoundedLink(std::chrono::milliseconds bound) : bound_(bound), state_(std::make_shared<TCallState>()) {
    std::thread(&TCallState::Run, state_).detach();
  }

  ~TBoundedLink() override {
    std::unique_lock lock(state_->Mutex);
    state_->Quit = true;
    state_->Changed.notify_all();
    // A connection that answers ends at once; the program may be about to end, and the
    // disconnect must not run under the libraries' clean-up.
    if (!abandoned_) state_->Changed.wait_for(lock, kLetGo, [&] { return state_->Ended; });
    lock.unlock();
    WatchLineCallsAtExit();
  }

  void Connect(std::shared_ptr<TLineDriver> driver, std::string connectionString) {
    const auto loginTimeout = std::chrono::ceil<std::chrono::seconds>(bound_);
    Call("connect", [driver = std::move(driver), connection = std::move(connectionString),
                     loginTimeout](TCallState& state, TOutcome&) mutable {
      // The string leaves no copy in the call's closure once used.
      std::string text = std::move(connection);
      state.Inner = driver->Connect(text, loginTimeout);
    });
  }

  TLineRows Run(const std::string& sql, const std::vector<TLineValue>& values) override {
    return Call(sql.substr(0, std::min<std::size_t>(sql.size(), 40)),
                [sql, values](TCallState& state, TOutcome& outcome) { outcome.Rows = state.Inner->Run(sql, values); });
  }

  void Commit() override {
    Call("commit", [](TCallState& state, TOutcome&) { state.Inner->Commit(); });
  }

  void Rollback() override {
    Call("rollback", [](TCallState& state, TOutcome&) { state.Inner->Rollback(); });
  }

 private:
  TLineRows Call(const std::string& what, std::function<void(TCallState&, TOutcome&)> body) {
    if (abandoned_) {
      throw ELineError(what, "", "the connection was given up after a call that did not end within " + Seconds(bound_),
                       true);
    }
    auto outcome = std::make_shared<TOutcome>();
    std::unique_lock lock(state_->Mutex);
    state_->Work.emplace_back([outcome, what, body = std::move(body)](TCallState& state) {
      std::optional<TError> error;
      if (!LineCallBegins()) {
        error = TError{what, "", "the program is ending"};
      } else {
        try {
          body(state, *outcome);
        } catch (const ELineError& failure) {
          error = TError{failure.Call(), failure.State(), failure.Words()};
        } catch (const std::exception& failure) {
          // Memory, a driver's own fault: the call failed, the thread goes on.
          error = TError{what, "", failure.what()};
        }
        LineCallEnds();
      }
      std::lock_guard done(state.Mutex);
      outcome->Error = error;
      outcome->Done = true;
      state.Changed.notify_all();
    });
    state_->Changed.notify_all();
    if (!state_->Changed.wait_for(lock, bound_, [&] { return outcome->Done; })) {
      abandoned_ = true;
      state_->Quit = true;
      state_->Changed.notify_all();
      throw ELineError(what, "", "no answer within " + Seconds(bound_), true);
    }
    if (outcome->Error) throw ELineError(outcome->Error->Call, outcome->Error->State, outcome->Error->Words);
    return std::move(outcome->Rows);
  }

  std::chrono::milliseconds bound_;
  std::shared_ptr<TCallState> state_;
  bool abandoned_ = false;
};

}  // namespace

std::unique_ptr<TLineLink> ConnectBounded(std::shared_ptr<TLineDriver> driver, std::string connectionString,
                                          std::chrono::milliseconds bound) {
  WatchLineCallsAtExit();
  auto link = std::make_unique<TBoundedLink>(bound);
  link->Connect(std::move(driver), std::move(connectionString));
  return link;
}

}  // namespace talven
