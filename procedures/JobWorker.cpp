#include "procedures/JobWorker.h"

#include <algorithm>
#include <utility>

namespace talven {

namespace {

using Clock = std::chrono::steady_clock;

TJobNote NoteOf(const TJob& job) { return {job.Event.JobName, job.Event.Queue}; }

// The end a spooler state means, if it is one.
std::optional<TJobOutcome> OutcomeOf(TSpoolerJobState state) {
  switch (state) {
    case TSpoolerJobState::Completed: return TJobOutcome::Completed;
    case TSpoolerJobState::Aborted: return TJobOutcome::Aborted;
    case TSpoolerJobState::Cancelled: return TJobOutcome::Cancelled;
    case TSpoolerJobState::Stopped: return TJobOutcome::Stopped;
    case TSpoolerJobState::Gone: return TJobOutcome::Sent;
    case TSpoolerJobState::Unknown:
    case TSpoolerJobState::Pending:
    case TSpoolerJobState::Held:
    case TSpoolerJobState::Processing:
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

TJobWorker::TJobWorker(Spooler& spooler, NotifyChannel& channel, TJobEventSink* events, TJobFollowing following)
    : spooler_(spooler), channel_(channel), events_(events), following_(following), thread_([this] { Run(); }) {}

TJobWorker::~TJobWorker() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  changed_.notify_all();
  thread_.join();
}

TJobWorker::TTicket TJobWorker::Submit(TJob job) {
  TTicket ticket = 0;
  TJobEvent handedOver = job.Event;
  {
    std::lock_guard lock(mutex_);
    if (closed_ || stopping_) return 0;
    ticket = ++submitted_;
    queue_.push_back({ticket, std::move(job)});
  }
  changed_.notify_all();
  if (events_ != nullptr) {
    handedOver.Time = std::chrono::system_clock::now();
    handedOver.Stage = TJobStage::HandedOver;
    events_->OnJobEvent(handedOver);
  }
  return ticket;
}

bool TJobWorker::Ended(TTicket ticket) const {
  std::lock_guard lock(mutex_);
  return ticket <= ended_;
}

std::size_t TJobWorker::Waiting() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(submitted_ - ended_);
}

std::size_t TJobWorker::Following() const {
  std::lock_guard lock(mutex_);
  return followed_.size();
}

bool TJobWorker::WaitUntilIdle(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [this] { return ended_ == submitted_; });
}

bool TJobWorker::WaitUntilNothingFollowed(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [this] { return ended_ == submitted_ && followed_.empty(); });
}

std::vector<TJobNote> TJobWorker::Finish(const std::function<bool()>& abort) {
  std::unique_lock lock(mutex_);
  closed_ = true;
  while (ended_ != submitted_) {
    lock.unlock();
    const bool stop = abort && abort();
    lock.lock();
    if (stop) {
      const auto giveUp = [this](const TJob& job, const char* why) {
        undelivered_.push_back(NoteOf(job));
        TJobEvent event = job.Event;
        event.Stage = TJobStage::Ended;
        event.Outcome = TJobOutcome::Failed;
        event.Detail = why;
        Report(std::move(event));
      };
      if (running_) giveUp(*running_, "the program ended while the job was being handed over");
      for (const TEntry& entry : queue_) giveUp(entry.Job, "the program ended before the job was handed over");
      queue_.clear();
      break;
    }
    changed_.wait_for(lock, std::chrono::milliseconds(20), [this] { return ended_ == submitted_; });
  }
  return std::exchange(undelivered_, {});
}

void TJobWorker::Report(TJobEvent event) {
  if (events_ == nullptr) return;
  event.Time = std::chrono::system_clock::now();
  channel_.Post([alive = std::weak_ptr<int>(alive_), events = events_, event = std::move(event)] {
    if (alive.lock()) events->OnJobEvent(event);
  });
}

void TJobWorker::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    const auto due = [this] {
      Clock::time_point next = Clock::time_point::max();
      for (const TFollowed& f : followed_) next = std::min(next, f.NextPoll);
      return next;
    };
    changed_.wait_until(lock, due(), [&] { return stopping_ || !queue_.empty() || due() <= Clock::now(); });
    if (stopping_) return;
    // A waiting job always goes before a look at an earlier one's state.
    if (!queue_.empty()) {
      RunJob(lock);
    } else {
      PollFollowed(lock);
    }
  }
}

void TJobWorker::RunJob(std::unique_lock<std::mutex>& lock) {
  TEntry entry = std::move(queue_.front());
  queue_.pop_front();
  running_ = TJob{entry.Job.Event, {}, {}};
  lock.unlock();

  const TRawJobResult result = entry.Job.Run(spooler_);
  TJobEvent event = entry.Job.Event;
  event.Bytes = result.Written;
  event.JobId = result.JobId;
  const bool follow = result.Delivered() && result.JobId > 0 && spooler_.KeepsJobStates();
  if (!result.Opened) {
    event.Stage = TJobStage::Ended;
    event.Outcome = TJobOutcome::NotOpened;
    event.Detail = event.Queue.empty() ? "no queue selected" : "the queue could not be opened";
  } else if (!result.Delivered()) {
    event.Stage = TJobStage::Ended;
    event.Outcome = TJobOutcome::Failed;
    event.Detail = result.Ended ? "the spooler took only part of the job" : "the job could not be handed over";
  } else {
    event.Stage = follow ? TJobStage::Sent : TJobStage::Ended;
    event.Outcome = follow ? TJobOutcome::None : TJobOutcome::Sent;
  }
  if (entry.Job.Done) {
    channel_.Post([alive = std::weak_ptr<int>(alive_), done = std::move(entry.Job.Done), result] {
      if (alive.lock()) done(result);
    });
  }
  Report(event);

  lock.lock();
  running_.reset();
  if (follow) {
    const auto now = Clock::now();
    followed_.push_back({std::move(event), now + following_.Limit, now + following_.Interval});
  }
  // Only the end of the program asks which jobs failed; until then failures are the
  // handlers' and the events' business.
  if (closed_ && !result.Delivered()) undelivered_.push_back(NoteOf(entry.Job));
  ended_ = entry.Ticket;
  changed_.notify_all();
}

void TJobWorker::PollFollowed(std::unique_lock<std::mutex>& lock) {
  const auto now = Clock::now();
  for (std::size_t i = 0; i < followed_.size();) {
    if (!queue_.empty() || stopping_) return;  // a waiting job goes first
    if (followed_[i].NextPoll > now) {
      ++i;
      continue;
    }
    TJobEvent event = followed_[i].Event;
    const auto giveUpAt = followed_[i].GiveUpAt;
    lock.unlock();
    const TSpoolerJobState state = spooler_.JobState(event.Queue, event.JobId);
    lock.lock();
    // The list may have grown meanwhile, never shrunk: only this thread removes.
    std::optional<TJobOutcome> outcome = OutcomeOf(state);
    if (!outcome && Clock::now() >= giveUpAt) outcome = TJobOutcome::StillWaiting;
    if (!outcome) {
      followed_[i].NextPoll = Clock::now() + following_.Interval;
      ++i;
      continue;
    }
    followed_.erase(followed_.begin() + static_cast<std::ptrdiff_t>(i));
    event.Stage = TJobStage::Ended;
    event.Outcome = *outcome;
    lock.unlock();
    Report(std::move(event));
    lock.lock();
    changed_.notify_all();
  }
}

}  // namespace talven
