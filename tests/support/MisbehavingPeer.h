// Peers that misbehave as no printer should, on the real lines a reading uses: a loopback
// TCP port whose peer answers a question with bytes that never make an answer (an endless
// flood of automatic status blocks, or a byte now and then that keeps a line busy), and a
// pseudo-terminal whose far end floods the same way. Each sends on a thread of its own
// until its reader goes away or it is destroyed.
//
// Thread contract: construct, read the counters and destroy from the test's thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace talven::test {

struct TMisbehaviour {
  std::vector<std::uint8_t> Unit{0x10, 0x00, 0x00, 0x00};  // sent again and again, as one stream
  std::size_t BytesPerWrite = 4096;                          // of that stream
  std::chrono::milliseconds Pause{0};                        // between two writes; 0: none
};

// One connection at a time on 127.0.0.1: it waits for the first byte asked, then sends.
class TMisbehavingTcpPeer {
 public:
  explicit TMisbehavingTcpPeer(TMisbehaviour behaviour);
  ~TMisbehavingTcpPeer();
  TMisbehavingTcpPeer(const TMisbehavingTcpPeer&) = delete;
  TMisbehavingTcpPeer& operator=(const TMisbehavingTcpPeer&) = delete;

  std::uint16_t Port() const { return port_; }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
  std::uint64_t Sent() const { return sent_.load(); }
  int Questioned() const { return questioned_.load(); }  // connections that asked something

 private:
  void Run();
  TMisbehaviour behaviour_;
  int listener_ = -1;
  int stop_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::atomic<std::uint64_t> sent_{0};
  std::atomic<int> questioned_{0};
  std::thread thread_;
};

// A pseudo-terminal whose master end floods once the slave's side has asked something.
class TFloodingPty {
 public:
  explicit TFloodingPty(TMisbehaviour behaviour);
  ~TFloodingPty();
  TFloodingPty(const TFloodingPty&) = delete;
  TFloodingPty& operator=(const TFloodingPty&) = delete;

  const std::string& Path() const { return path_; }
  std::uint64_t Sent() const { return sent_.load(); }

 private:
  void Run();
  TMisbehaviour behaviour_;
  int master_ = -1;
  int slave_ = -1;  // kept open so that the line does not hang up between openers
  int stop_[2] = {-1, -1};
  std::string path_;
  std::atomic<std::uint64_t> sent_{0};
  std::thread thread_;
};

// A printer port on 127.0.0.1 that takes what it is sent at a slow line's pace, so that
// a large job stays "being sent" on the spooler for a long time.
class TSlowReceiver {
 public:
  explicit TSlowReceiver(std::size_t bytesPerSecond);
  ~TSlowReceiver();
  TSlowReceiver(const TSlowReceiver&) = delete;
  TSlowReceiver& operator=(const TSlowReceiver&) = delete;

  std::uint16_t Port() const { return port_; }
  std::uint64_t Received() const { return received_.load(); }

 private:
  void Run();
  std::size_t bytesPerSecond_;
  int listener_ = -1;
  int stop_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::atomic<std::uint64_t> received_{0};
  std::thread thread_;
};

}  // namespace talven::test
