/*
 * Gives tests an in-memory Spooler: Open hands out TRecordingHandle objects that append every call
 * to the spooler's Calls and record each job into its Jobs. A handle refers to its job by index,
 * because other handles may append to Jobs and move its elements. The spooler's public switches
 * decide which steps fail and where one write comes up short.
 */
#include "tests/support/RecordingSpooler.h"

#include <algorithm>

namespace talven::test {

namespace {

class TRecordingHandle : public PrinterHandle {
 public:
  TRecordingHandle(TRecordingSpooler& spooler, std::string queue)
      : spooler_(spooler), queue_(std::move(queue)) {}

  ~TRecordingHandle() override {
    spooler_.Calls.push_back("Close");
    // Closed is set only if StartDoc succeeded, since otherwise the handle has no job.
    if (job_) spooler_.Jobs[*job_].Closed = true;
  }

  bool StartDoc(const std::string& jobName) override {
    spooler_.Calls.push_back("StartDoc(" + jobName + ")");
    // Each handle accepts at most one document; a second StartDoc fails without adding a job.
    if (spooler_.FailStartDoc || job_) return false;
    spooler_.Jobs.push_back(TRecordedJob{queue_, jobName, {}, {}, false, false});
    job_ = spooler_.Jobs.size() - 1;
    return true;
  }

  bool StartPage() override {
    spooler_.Calls.push_back("StartPage");
    return !spooler_.FailStartPage && job_.has_value();
  }

  bool Write(const std::uint8_t* data, std::size_t count, std::size_t& written) override {
    spooler_.Calls.push_back("Write(" + std::to_string(count) + ")");
    written = 0;
    if (!job_) return false;
    TRecordedJob& job = spooler_.Jobs[*job_];
    const std::size_t index = job.Writes.size();
    std::size_t take = count;
    bool ok = true;
    // Index counts this job's earlier writes: with ShortWriteAt 1 and ShortWriteTake 10, a second
    // write of 100 bytes stores 10 bytes and reports written 10.
    if (spooler_.ShortWriteAt == index) {
      take = std::min(count, spooler_.ShortWriteTake);
      ok = !spooler_.ShortWriteFails;
    }
    if (take > 0) job.Bytes.insert(job.Bytes.end(), data, data + take);
    job.Writes.push_back(take);
    written = take;
    return ok;
  }

  bool EndPage() override {
    spooler_.Calls.push_back("EndPage");
    return job_.has_value();
  }

  bool EndDoc() override {
    spooler_.Calls.push_back("EndDoc");
    if (!job_) return false;
    spooler_.Jobs[*job_].DocEnded = true;
    return !spooler_.FailEndDoc;
  }

 private:
  TRecordingSpooler& spooler_;
  std::string queue_;
  std::optional<std::size_t> job_;
};

}  // namespace

std::vector<std::string> TRecordingSpooler::ListQueues() { return Queues; }

std::unique_ptr<PrinterHandle> TRecordingSpooler::Open(const std::string& queue) {
  Calls.push_back("Open(" + queue + ")");
  const bool known = std::find(Queues.begin(), Queues.end(), queue) != Queues.end();
  // An empty name always fails; other names fail only when OnlyKnownQueues is set and the name is
  // not in Queues.
  if (queue.empty() || (OnlyKnownQueues && !known)) return nullptr;
  return std::make_unique<TRecordingHandle>(*this, queue);
}

}  // namespace talven::test
