#include "tools/vprinter/receiver/JobReceiver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

namespace talven {
namespace {

using namespace std::chrono_literals;

// A plain TCP client: the way the spooler's socket backend talks to a printer.
class TClient {
 public:
  explicit TClient(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~TClient() { Close(); }
  bool Connected() const { return connected_; }
  void Send(const std::string& text) {
    ASSERT_EQ(::write(fd_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
  bool connected_ = false;
};

std::string Text(const TReceivedJob& job) { return std::string(job.bytes.begin(), job.bytes.end()); }

TEST(JobReceiverTest, EachConnectionIsOneJobTaggedWithItsPortInTheOrderTheyEnd) {
  TJobReceiver receiver;
  const std::uint16_t a = receiver.Listen();
  receiver.Start();
  const std::uint16_t b = receiver.Listen();  // added while running
  ASSERT_NE(a, b);

  // Interleaved connections: the job's bytes stay apart, and the job that ends first
  // comes first.
  TClient first(a);
  TClient second(b);
  ASSERT_TRUE(first.Connected());
  ASSERT_TRUE(second.Connected());
  first.Send("one-");
  second.Send("two");
  first.Send("more");
  second.Close();
  ASSERT_TRUE(receiver.WaitForJobs(1, 10s));
  first.Close();
  ASSERT_TRUE(receiver.WaitForJobs(2, 10s));

  const auto jobs = receiver.Jobs();
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0].port, b);
  EXPECT_EQ(Text(jobs[0]), "two");
  EXPECT_EQ(jobs[1].port, a);
  EXPECT_EQ(Text(jobs[1]), "one-more");

  receiver.Clear();
  EXPECT_TRUE(receiver.Jobs().empty());
  EXPECT_FALSE(receiver.WaitForJobs(1, 50ms));
}

TEST(JobReceiverTest, AnEmptyConnectionIsAnEmptyJobAndTheCallbackSeesEveryJob) {
  TJobReceiver receiver;
  std::atomic<int> seen{0};
  std::atomic<std::size_t> seenBytes{0};
  receiver.SetJobCallback([&](const TReceivedJob& job) {
    seenBytes += job.bytes.size();
    ++seen;
  });
  const std::uint16_t port = receiver.Listen();
  receiver.Start();
  { TClient empty(port); }
  ASSERT_TRUE(receiver.WaitForJobs(1, 10s));
  {
    TClient client(port);
    client.Send(std::string(200000, 'x'));
  }
  ASSERT_TRUE(receiver.WaitForJobs(2, 10s));
  receiver.Stop();  // the callback has run for both by now
  EXPECT_EQ(seen.load(), 2);
  EXPECT_EQ(seenBytes.load(), 200000u);
  EXPECT_TRUE(receiver.Jobs()[0].bytes.empty());
}

TEST(JobReceiverTest, APrinterThatKeepsNoJobsStillCountsAndHandsOverEveryOne) {
  // A printer running all day must not hold every byte it ever received.
  TJobReceiver receiver;
  receiver.KeepJobs(false);
  std::atomic<std::size_t> seenBytes{0};
  receiver.SetJobCallback([&](const TReceivedJob& job) { seenBytes += job.bytes.size(); });
  const std::uint16_t port = receiver.Listen();
  receiver.Start();
  for (int i = 0; i < 3; ++i) {
    TClient client(port);
    client.Send(std::string(100000, 'y'));
  }
  ASSERT_TRUE(receiver.WaitForJobs(3, 10s));
  receiver.Stop();
  EXPECT_EQ(seenBytes.load(), 300000u);
  EXPECT_TRUE(receiver.Jobs().empty());
}

TEST(JobReceiverTest, StopClosesThePortsAndKeepsWhatOpenConnectionsBrought) {
  TJobReceiver receiver;
  const std::uint16_t port = receiver.Listen();
  receiver.Start();
  TClient open(port);
  open.Send("partial");
  // Wait until the receiver has read it: a second, finished job on the same port
  // cannot overtake bytes already sent on the first.
  { TClient marker(port); }
  ASSERT_TRUE(receiver.WaitForJobs(1, 10s));
  receiver.Stop();

  const auto jobs = receiver.Jobs();
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(Text(jobs[1]), "partial");
  EXPECT_FALSE(TClient(port).Connected()) << "a stopped receiver is a printer switched off";

  // Back on the same port.
  EXPECT_EQ(receiver.Listen(port), port);
  receiver.Start();
  { TClient again(port); again.Send("x"); }
  EXPECT_TRUE(receiver.WaitForJobs(3, 10s));
}

}  // namespace
}  // namespace talven
