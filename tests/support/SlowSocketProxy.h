// TSlowSocketProxy: a spooler behind a slow link. It listens on a domain socket of its
// own and relays every connection to a target socket (the private scheduler's), both
// ways, passing the client's bytes on at a fixed rate: a large job then takes seconds to
// hand over, long enough for a test to stop the program in the middle of it. The
// scheduler behind it is real; only the link is slow.
//
// Thread contract: construct, read the counters and destroy from the test's thread; the
// relaying runs on threads of its own, all joined by the destructor.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace talven::test {

class TSlowSocketProxy {
 public:
  TSlowSocketProxy(std::filesystem::path listenPath, std::filesystem::path targetPath, std::size_t bytesPerSecond);
  ~TSlowSocketProxy();
  TSlowSocketProxy(const TSlowSocketProxy&) = delete;
  TSlowSocketProxy& operator=(const TSlowSocketProxy&) = delete;

  const std::filesystem::path& Path() const { return listenPath_; }
  // Bytes passed on from the clients to the target so far.
  std::uint64_t Relayed() const { return relayed_.load(); }

 private:
  void Accept();
  void Relay(int client);

  std::filesystem::path listenPath_;
  std::filesystem::path targetPath_;
  std::size_t bytesPerSecond_;
  int listener_ = -1;
  int stopRead_ = -1;
  int stopWrite_ = -1;
  std::atomic<std::uint64_t> relayed_{0};
  std::mutex mutex_;
  std::vector<std::thread> relays_;
  std::thread acceptor_;
};

}  // namespace talven::test
