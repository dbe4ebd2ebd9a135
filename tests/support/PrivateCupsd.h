// TPrivateCupsd: a CUPS scheduler of the test's own, with its configuration, spool and
// logs in a fresh temporary folder and a domain socket as its only address. Raw queues
// added here forward their jobs to socket://127.0.0.1:PORT, where a TJobReceiver takes
// them, so a test sees exactly the bytes that a printer would get.
//
// Start() points this process at the scheduler: CUPS_SERVER = its socket, HOME = a
// temporary folder (no personal lpoptions), PRINTER and LPDEST unset. The environment is
// process-wide, so only one TPrivateCupsd may exist at a time in a process; the
// destructor restores the old values. libcups caches the server per thread:
// Start() refreshes the cache of the calling thread only, so use the spooler from there.
//
// The scheduler dies with the thread that started it (even when the test crashes) and is
// stopped by the destructor. Everything here is used from one thread (the test's main
// thread). Failures throw std::runtime_error with the scheduler's error log appended.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/ChildProcess.h"

namespace talven::test {

// IPP job states, with IPP's numbers.
enum class TJobState {
  Pending = 3,
  Held = 4,
  Processing = 5,
  Stopped = 6,
  Canceled = 7,
  Aborted = 8,
  Completed = 9,
};

struct TJobRecord {
  int Id = 0;
  std::string Name;
  TJobState State = TJobState::Pending;
};

class TPrivateCupsd {
 public:
  // Why no private scheduler can run on this machine, or nullopt when one can.
  static std::optional<std::string> MissingReason();

  // Creates the state folder (0711, so backends running as `lp` can use it when we are
  // root); starts nothing.
  TPrivateCupsd();
  ~TPrivateCupsd();
  TPrivateCupsd(const TPrivateCupsd&) = delete;
  TPrivateCupsd& operator=(const TPrivateCupsd&) = delete;

  // Makes the scheduler listen on a free loopback TCP port as well, from the next Start;
  // returns the port (for a client that cannot reach a domain socket).
  std::uint16_t ListenOnTcp();

  // Starts the scheduler and returns once it answers IPP requests. After a Stop() it
  // comes back with the same queues and default queue.
  void Start();
  // SIGTERM, and waits for the end. The environment keeps pointing at the dead socket,
  // so clients see a spooler that is down.
  void Stop();
  // SIGSTOP / SIGCONT: a hung scheduler that still holds its socket.
  void Pause();
  void Resume();
  bool Running() const { return process_.Running(); }

  std::filesystem::path Folder() const { return folder_; }
  std::string SocketPath() const;
  // The scheduler's error log, for failure messages.
  std::string ErrorLog() const;
  // How many requests of the IPP operation `operation` ("Get-Jobs") the scheduler has
  // logged so far.
  std::size_t RequestsLogged(const std::string& operation) const;

  // A raw queue whose device is socket://127.0.0.1:PORT/?waiteof=false&contimeout=3,
  // enabled and accepting. With the abort-job error policy a job to a port where nothing
  // listens is aborted after about five seconds and the queue stays usable.
  void AddRawQueue(const std::string& name, std::uint16_t port);
  // A queue on any device URI (usb://..., parallel:/dev/lp0), for what stands behind a
  // queue; nothing is sent to it. Not made again after a Stop() and Start().
  void AddQueueOnDevice(const std::string& name, const std::string& deviceUri);
  void RemoveQueue(const std::string& name);
  void SetDefaultQueue(const std::string& name);
  // Stops the queue, as the scheduler does when a printer cannot be reached or is out of
  // paper; its jobs wait, and print once it resumes.
  void PauseQueue(const std::string& name, bool pause = true);

  // Every job of the queue, finished or not, in job-id order.
  std::vector<TJobRecord> Jobs(const std::string& queue);
  std::vector<std::string> JobNames(const std::string& queue);
  std::vector<TJobState> JobStates(const std::string& queue);
  // True once at least `count` jobs of the queue are completed, aborted or canceled.
  bool WaitUntilJobsDone(const std::string& queue, std::size_t count,
                         std::chrono::milliseconds timeout);

 private:
  void WriteConfiguration() const;
  void PointEnvironmentHere();
  void RestoreEnvironment();
  [[noreturn]] void Fail(const std::string& what) const;

  std::filesystem::path folder_;
  TChildProcess process_;
  std::vector<std::pair<std::string, std::uint16_t>> queues_;
  std::string defaultQueue_;
  std::uint16_t tcpPort_ = 0;
  std::vector<std::pair<std::string, std::optional<std::string>>> savedEnvironment_;
  bool environmentSet_ = false;
};

}  // namespace talven::test

// Skips the current test, with the reason, where no private scheduler can run.
#define TALVEN_SKIP_WITHOUT_CUPSD()                                                 \
  do {                                                                              \
    if (auto talvenWhy = ::talven::test::TPrivateCupsd::MissingReason())            \
      GTEST_SKIP() << *talvenWhy;                                                   \
  } while (false)
