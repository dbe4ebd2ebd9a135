#include "procedures/JobWorker.h"

#include <exception>
#include <utility>

namespace talven {

namespace {

TJobNote NoteOf(const TJobEvent& event) { return {event.JobName, event.Queue}; }

}  // namespace

TJobWorker::TJobWorker(Spooler& spooler, NotifyChannel& channel, TJobEventSink* events, TJobFollower* follower)
    : spooler_(spooler), channel_(channel), events_(events), follower_(follower), thread_([this] { Run(); }) {}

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

bool TJobWorker::WaitUntilIdle(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [this] { return ended_ == submitted_; });
}

void TJobWorker::EndUnrun(const TJob& job) {
  undelivered_.push_back(NoteOf(job.Event));
  TJobEvent event = job.Event;
  event.Stage = TJobStage::Ended;
  event.Outcome = TJobOutcome::NotSent;
  event.Detail = "the program was stopped before the job's turn came";
  Report(std::move(event));
}

std::vector<TJobNote> TJobWorker::Finish(TJobsAtEnd how, const std::function<bool()>& stopAtOnce) {
  std::unique_lock lock(mutex_);
  closed_ = true;
  // The waiting jobs end in turn, after the running one, so their events keep the order.
  if (how == TJobsAtEnd::DeliverRunning) sendNoMore_ = true;
  changed_.notify_all();
  while (ended_ != submitted_) {
    lock.unlock();
    const bool stop = stopAtOnce && stopAtOnce();
    lock.lock();
    if (stop) {
      if (running_) {
        givenUp_ = ended_ + 1;
        undelivered_.push_back(NoteOf(*running_));
        TJobEvent event = *running_;
        event.Stage = TJobStage::Ended;
        event.Outcome = TJobOutcome::Failed;
        event.Bytes = progress_->load(std::memory_order_relaxed);
        event.Detail = "the program was stopped again while the job was being handed over";
        Report(std::move(event));
        ended_ = givenUp_;
      }
      for (const TEntry& entry : queue_) EndUnrun(entry.Job);
      if (!queue_.empty()) ended_ = queue_.back().Ticket;
      queue_.clear();
      changed_.notify_all();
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
    changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    RunJob(lock);
  }
}

void TJobWorker::RunJob(std::unique_lock<std::mutex>& lock) {
  TEntry entry = std::move(queue_.front());
  queue_.pop_front();
  if (sendNoMore_) {
    EndUnrun(entry.Job);
    ended_ = entry.Ticket;
    changed_.notify_all();
    return;
  }
  running_ = entry.Job.Event;
  const std::shared_ptr<TJobProgress> progress = progress_;
  progress->store(0, std::memory_order_relaxed);
  lock.unlock();

  TRawJobResult result;
  std::string failure;
  try {
    result = entry.Job.Run(spooler_, *progress);
  } catch (const std::exception& error) {
    // A job that throws (memory, a backend fault) fails alone; the worker and the jobs
    // behind it go on.
    failure = error.what();
  } catch (...) {
    failure = "unknown error";
  }
  TJobEvent event = entry.Job.Event;
  event.Bytes = failure.empty() ? result.Written : progress->load(std::memory_order_relaxed);
  event.JobId = result.JobId;
  const bool delivered = failure.empty() && result.Delivered();
  if (!failure.empty()) {
    event.Stage = TJobStage::Ended;
    event.Outcome = TJobOutcome::Failed;
    event.Detail = "internal error: " + failure;
  } else if (!result.Opened) {
    event.Stage = TJobStage::Ended;
    event.Outcome = TJobOutcome::NotOpened;
    event.Detail = event.Queue.empty() ? "no queue selected" : "the queue could not be opened";
  } else if (!delivered) {
    event.Stage = TJobStage::Ended;
    event.Outcome = TJobOutcome::Failed;
    event.Detail = result.Ended ? "the spooler took only part of the job" : "the job could not be handed over";
  } else {
    const bool follow = follower_ != nullptr && result.JobId > 0;
    event.Stage = follow ? TJobStage::Sent : TJobStage::Ended;
    event.Outcome = follow ? TJobOutcome::None : TJobOutcome::Sent;
  }

  lock.lock();
  running_.reset();
  // A job given up at a second stop already has its final event.
  const bool givenUp = givenUp_ == entry.Ticket;
  if (!givenUp) {
    if (entry.Job.Done) {
      channel_.Post([alive = std::weak_ptr<int>(alive_), done = std::move(entry.Job.Done), result] {
        if (alive.lock()) done(result);
      });
    }
    Report(event);
    // The follower's events come after this one: both go through the same channel.
    if (event.Stage == TJobStage::Sent) follower_->Follow(event);
    // Only the end of the program asks which jobs failed; until then failures are the
    // handlers' and the events' business.
    if (closed_ && !delivered) undelivered_.push_back(NoteOf(entry.Job.Event));
    ended_ = entry.Ticket;
  }
  changed_.notify_all();
}

}  // namespace talven
