#include "procedures/JobWorker.h"

#include <utility>

namespace talven {

TJobWorker::TJobWorker(Spooler& spooler, NotifyChannel& channel)
    : spooler_(spooler), channel_(channel), thread_([this] { Run(); }) {}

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
  {
    std::lock_guard lock(mutex_);
    if (closed_ || stopping_) return 0;
    ticket = ++submitted_;
    queue_.push_back({ticket, std::move(job)});
  }
  changed_.notify_all();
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

std::vector<TJobNote> TJobWorker::Finish(const std::function<bool()>& abort) {
  std::unique_lock lock(mutex_);
  closed_ = true;
  while (ended_ != submitted_) {
    if (abort && abort()) {
      if (running_) undelivered_.push_back(*running_);
      for (const TEntry& entry : queue_) undelivered_.push_back({entry.Job.Name, entry.Job.Queue});
      queue_.clear();
      break;
    }
    changed_.wait_for(lock, std::chrono::milliseconds(20));
  }
  return std::exchange(undelivered_, {});
}

void TJobWorker::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    TEntry entry = std::move(queue_.front());
    queue_.pop_front();
    running_ = TJobNote{entry.Job.Name, entry.Job.Queue};
    lock.unlock();

    const TRawJobResult result = entry.Job.Run(spooler_);
    if (entry.Job.Done) {
      channel_.Post([alive = std::weak_ptr<int>(alive_), done = std::move(entry.Job.Done), result] {
        if (alive.lock()) done(result);
      });
    }

    lock.lock();
    running_.reset();
    // Only the end of the program asks which jobs failed; until then failures are the
    // handlers' business.
    if (closed_ && !result.Delivered()) undelivered_.push_back({entry.Job.Name, entry.Job.Queue});
    ended_ = entry.Ticket;
    changed_.notify_all();
  }
}

}  // namespace talven
