// TJobReceiver: the network side of the virtual printer. It listens on loopback TCP
// ports the way a network receipt printer listens on its raw port: one connection is one
// job, and the job is complete when the sender closes the connection.
//
// Thread contract: Listen, Start, Stop, SetJobCallback and the destructor belong to the
// thread that owns the receiver. Jobs, WaitForJobs and Clear may be called from any
// thread. The receiver's own thread does all socket work; it sleeps in poll() and is
// woken by an eventfd for Stop and for ports added while running.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace talven {

struct TReceivedJob {
  // The local port the job came in through (one port per queue tells queues apart).
  std::uint16_t port = 0;
  std::vector<std::uint8_t> bytes;
};

class TJobReceiver {
 public:
  // Runs on the receiver's thread after the job has been stored; keep it short.
  using TJobCallback = std::function<void(const TReceivedJob&)>;

  explicit TJobReceiver();
  ~TJobReceiver();
  TJobReceiver(const TJobReceiver&) = delete;
  TJobReceiver& operator=(const TJobReceiver&) = delete;

  // Listens on 127.0.0.1:`port` (0 picks a free port) and returns the bound port. May be
  // called several times, before or after Start. Throws std::system_error on failure.
  std::uint16_t Listen(std::uint16_t port = 0);
  // Starts the receiver's thread. Throws std::system_error when it cannot.
  void Start();
  // Stops the thread and closes every port, so later connections are refused like a
  // switched-off printer. Connections still open count as jobs with what they brought.
  // Listen and Start again to resume.
  void Stop();

  // Set while stopped.
  void SetJobCallback(TJobCallback callback);
  // Whether completed jobs are kept for Jobs() (the default). A printer that runs all day
  // and hands each job to its callback keeps none, so its memory does not grow. Set while
  // stopped.
  void KeepJobs(bool keep);

  // Completed jobs in arrival order (the order their connections closed), when kept.
  std::vector<TReceivedJob> Jobs() const;
  // True once at least `count` jobs are complete, kept or not; false at the timeout.
  bool WaitForJobs(std::size_t count, std::chrono::milliseconds timeout) const;
  void Clear();

 private:
  struct TListener {
    int fd;
    std::uint16_t port;
  };
  struct TConnection {
    int fd;
    TReceivedJob job;
  };

  void Run();
  void Wake();
  void Complete(TConnection& connection);

  int wakeFd_ = -1;
  std::thread thread_;
  bool stopping_ = false;  // guarded by mutex_

  mutable std::mutex mutex_;
  mutable std::condition_variable jobsChanged_;
  std::vector<TListener> listeners_;  // guarded by mutex_
  std::vector<TReceivedJob> jobs_;    // guarded by mutex_
  std::size_t completed_ = 0;         // guarded by mutex_; since the last Clear
  bool keepJobs_ = true;
  TJobCallback callback_;
};

}  // namespace talven
