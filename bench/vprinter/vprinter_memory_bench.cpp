// The virtual printer's resident memory after 200 network jobs of 1 MiB each, sent one
// after another as a long day's downloads would be. Each job is logged and saved to its
// file at its end; the printer itself should stay at its start-up size.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/TempFolder.h"

namespace {

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

long StatusKiB(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

bool SendJob(std::uint16_t port, const std::vector<char>& bytes) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  for (std::size_t done = 0; ok && done < bytes.size();) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  close(fd);
  return ok;
}

template <typename Condition>
bool Eventually(Condition condition) {
  for (int i = 0; i < 6000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace

int main() {
  constexpr int kJobs = 200;
  talven::test::TTempFolder folder;
  talven::test::TChildProcess printer;
  printer.Start({VPRINTER_PATH, "--tcp", "network=0", "--ports", (folder / "ports").string(), "--jobs",
                 (folder / "jobs").string()},
                (folder / "out.txt").string());
  if (!Eventually([&] { return std::filesystem::exists(folder / "ports"); })) return 1;
  std::istringstream ports(ReadAll(folder / "ports"));
  std::string name;
  unsigned port = 0;
  ports >> name >> port;
  const long startKiB = StatusKiB(printer.Pid(), "VmRSS");

  const std::vector<char> job(1 << 20, 'x');
  for (int i = 1; i <= kJobs; ++i) {
    if (!SendJob(static_cast<std::uint16_t>(port), job)) return 1;
    // One job at a time, each saved before the next, as a station's downloads come.
    char saved[32];
    std::snprintf(saved, sizeof saved, "%04d-network.prn", i);
    if (!Eventually([&] {
          std::error_code ec;
          return std::filesystem::file_size(folder / "jobs" / saved, ec) == job.size();
        })) {
      return 1;
    }
  }
  const long endKiB = StatusKiB(printer.Pid(), "VmRSS");
  const long peakKiB = StatusKiB(printer.Pid(), "VmHWM");
  printer.Terminate();
  std::printf("vprinter after %d network jobs of 1 MiB: resident %.1f MB (at start %.1f MB, peak %.1f MB)\n",
              kJobs, static_cast<double>(endKiB) / 1024.0, static_cast<double>(startKiB) / 1024.0,
              static_cast<double>(peakKiB) / 1024.0);
  return 0;
}
