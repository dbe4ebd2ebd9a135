#include "procedures/JobFollower.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "transport/spooler/SpoolerCallThread.h"

namespace talven {

namespace {

using Clock = std::chrono::steady_clock;

// The end a spooler state means, if it is one.
std::optional<TJobOutcome> OutcomeOf(TSpoolerJobState state) {
  switch (state) {
    case TSpoolerJobState::Completed: return TJobOutcome::Completed;
    case TSpoolerJobState::Aborted: return TJobOutcome::Aborted;
    case TSpoolerJobState::Cancelled: return TJobOutcome::Cancelled;
    case TSpoolerJobState::Gone: return TJobOutcome::Sent;
    case TSpoolerJobState::Unknown:
    case TSpoolerJobState::Pending:
    case TSpoolerJobState::Held:
    case TSpoolerJobState::Processing:
    case TSpoolerJobState::Stopped:
      return std::nullopt;
  }
  return std::nullopt;
}

std::string Seconds(std::chrono::milliseconds limit) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) + " s";
}

}  // namespace

struct TJobFollower::TState {
  TState(NotifyChannel& channel, TJobEventSink& events, TJobFollowing following,
         std::unique_ptr<QueueWatcher> watcher)
      : Channel(channel), Events(events), Following(following), Watcher(std::move(watcher)),
        Calls(following.Interval) {}

  struct TFollowed {
    TJobEvent Event;
    Clock::time_point GiveUpAt;
    bool Held = false;
  };

  NotifyChannel& Channel;
  TJobEventSink& Events;
  const TJobFollowing Following;
  // Used on the call thread only, which holds its own reference.
  std::shared_ptr<QueueWatcher> Watcher;
  TSpoolerCallThread Calls;
  // Events hold this weakly: one that arrives after the follower is gone is dropped.
  std::shared_ptr<int> Alive = std::make_shared<int>(0);

  mutable std::mutex Mutex;
  mutable std::condition_variable Changed;
  std::vector<TFollowed> Jobs;
  Clock::time_point NextLook{};
  std::uint64_t Added = 0;  // jobs taken so far: a new one may bring the next look forward
  bool Stopping = false;
  bool FinishAsked = false;
  bool Finished = false;
  std::thread Thread;

  void Report(TJobEvent event) {
    event.Time = std::chrono::system_clock::now();
    Channel.Post([alive = std::weak_ptr<int>(Alive), events = &Events, event = std::move(event)] {
      if (alive.lock()) events->OnJobEvent(event);
    });
  }

  void End(TFollowed& job, TJobOutcome outcome, std::string detail) {
    TJobEvent event = std::move(job.Event);
    event.Stage = TJobStage::Ended;
    event.Outcome = outcome;
    event.Detail = std::move(detail);
    Report(std::move(event));
  }

  // One look at a queue, bounded by the interval; an overdue look counts as no answer.
  TQueueSnapshot Look(const std::string& queue, std::vector<int> ids) {
    auto result = std::make_shared<TQueueSnapshot>();
    const bool ended = Calls.Call([watcher = Watcher, queue, ids = std::move(ids), result] {
      TQueueSnapshot snapshot = watcher->Look(queue, ids);
      *result = std::move(snapshot);
    });
    return ended ? *result : TQueueSnapshot{};
  }

  // Looks at every queue with followed jobs and reports what changed. Called with the
  // lock held; releases it during the looks.
  void LookAtQueues(std::unique_lock<std::mutex>& lock) {
    std::map<std::string, std::vector<int>> queues;
    for (const TFollowed& job : Jobs) queues[job.Event.Queue].push_back(job.Event.JobId);
    lock.unlock();
    std::map<std::string, TQueueSnapshot> snapshots;
    for (auto& [queue, ids] : queues) snapshots.emplace(queue, Look(queue, std::move(ids)));
    lock.lock();
    // Only this thread removes jobs, so the ones looked at are all still here.
    for (std::size_t i = 0; i < Jobs.size();) {
      TFollowed& job = Jobs[i];
      const auto found = snapshots.find(job.Event.Queue);
      if (found == snapshots.end() || !found->second.Answered) {
        ++i;
        continue;
      }
      const TQueueSnapshot& snapshot = found->second;
      const auto listed = snapshot.Jobs.find(job.Event.JobId);
      const TSpoolerJobState state = listed == snapshot.Jobs.end() ? TSpoolerJobState::Gone : listed->second;
      if (const std::optional<TJobOutcome> outcome = OutcomeOf(state)) {
        End(job, *outcome, {});
        Jobs.erase(Jobs.begin() + static_cast<std::ptrdiff_t>(i));
        continue;
      }
      const bool held = state == TSpoolerJobState::Stopped ||
                        (snapshot.Stopped && (state == TSpoolerJobState::Pending || state == TSpoolerJobState::Processing));
      if (held != job.Held) {
        job.Held = held;
        TJobEvent event = job.Event;
        event.Stage = held ? TJobStage::Held : TJobStage::Sent;
        event.Detail = held ? (snapshot.Reason.empty() ? "the queue stopped" : snapshot.Reason) : "the queue resumed";
        Report(std::move(event));
      }
      ++i;
    }
  }

  void GiveUpOverdue(Clock::time_point now) {
    for (std::size_t i = 0; i < Jobs.size();) {
      TFollowed& job = Jobs[i];
      if (job.GiveUpAt > now) {
        ++i;
        continue;
      }
      const std::string limit = Seconds(Following.Limit);
      if (job.Held) {
        End(job, TJobOutcome::Stopped, "the queue was still stopped after " + limit);
      } else {
        End(job, TJobOutcome::StillWaiting, "still waiting on the spooler after " + limit);
      }
      Jobs.erase(Jobs.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }

  void EndAll(const std::string& why) {
    for (TFollowed& job : Jobs) {
      End(job, job.Held ? TJobOutcome::Stopped : TJobOutcome::StillWaiting, why);
    }
    Jobs.clear();
  }

  void Run() {
    std::unique_lock lock(Mutex);
    while (!Stopping) {
      try {
        if (FinishAsked && !Finished) {
          if (!Jobs.empty()) LookAtQueues(lock);
          EndAll("the program ended while the job waited on the spooler");
          Finished = true;
          Changed.notify_all();
          continue;
        }
        Clock::time_point wake = Clock::time_point::max();
        if (!Jobs.empty() && !Finished) {
          wake = NextLook;
          for (const TFollowed& job : Jobs) wake = std::min(wake, job.GiveUpAt);
        }
        const std::uint64_t seen = Added;
        Changed.wait_until(lock, wake, [&] {
          return Stopping || (FinishAsked && !Finished) || Added != seen || Clock::now() >= wake;
        });
        if (Stopping || FinishAsked || Jobs.empty() || Clock::now() < wake) continue;
        const Clock::time_point now = Clock::now();
        if (now >= NextLook) {
          NextLook = now + Following.Interval;
          LookAtQueues(lock);
        }
        GiveUpOverdue(Clock::now());
        Changed.notify_all();
      } catch (...) {
        // A failure here (memory, a watcher that throws) must not end the program with its
        // jobs: try again at the next look.
        if (!lock.owns_lock()) lock.lock();
        NextLook = Clock::now() + Following.Interval;
      }
    }
  }
};

TJobFollower::TJobFollower(Spooler& spooler, NotifyChannel& channel, TJobEventSink& events, TJobFollowing following)
    : state_(std::make_shared<TState>(channel, events, following,
                                      spooler.KeepsJobStates() ? spooler.WatchQueues() : nullptr)) {
  state_->Thread = std::thread([state = state_.get()] { state->Run(); });
}

TJobFollower::~TJobFollower() {
  {
    std::lock_guard lock(state_->Mutex);
    state_->Stopping = true;
  }
  state_->Changed.notify_all();
  // Every look is bounded by the call thread, so this ends within an interval.
  state_->Thread.join();
}

void TJobFollower::Follow(TJobEvent sent) {
  std::lock_guard lock(state_->Mutex);
  if (!state_->Watcher || sent.JobId <= 0) {
    TState::TFollowed job{std::move(sent), {}, false};
    state_->End(job, TJobOutcome::Sent, {});
    return;
  }
  if (state_->Finished) {
    TState::TFollowed job{std::move(sent), {}, false};
    state_->End(job, TJobOutcome::StillWaiting, "the program ended while the job waited on the spooler");
    return;
  }
  const auto now = Clock::now();
  if (state_->Jobs.empty()) state_->NextLook = std::max(state_->NextLook, now + state_->Following.Interval);
  state_->Jobs.push_back({std::move(sent), now + state_->Following.Limit, false});
  ++state_->Added;
  state_->Changed.notify_all();
}

std::size_t TJobFollower::Following() const {
  std::lock_guard lock(state_->Mutex);
  return state_->Jobs.size();
}

bool TJobFollower::WaitUntilNothingFollowed(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->Mutex);
  return state_->Changed.wait_for(lock, timeout, [&] { return state_->Jobs.empty(); });
}

void TJobFollower::Finish(std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->Mutex);
  state_->FinishAsked = true;
  state_->Changed.notify_all();
  if (!state_->Changed.wait_for(lock, timeout, [&] { return state_->Finished; })) {
    // The last look is overdue: every job still followed ends without it.
    state_->EndAll("the program ended while the job waited on the spooler");
    state_->Finished = true;
    state_->Changed.notify_all();
  }
}

}  // namespace talven
