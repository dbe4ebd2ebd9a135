#include "bench/spooler/SpoolerBench.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace talven::bench {

TSpoolerBench::TSpoolerBench() {
  if (auto why = test::TPrivateCupsd::MissingReason()) throw std::runtime_error(*why);
  receiver_.SetJobCallback([this](const test::TReceivedJob&) {
    std::lock_guard lock(mutex_);
    arrivals_.push_back(TClock::now());
  });
  const std::uint16_t port = receiver_.Listen();
  receiver_.Start();
  cupsd_.Start();
  cupsd_.AddRawQueue(Queue, port);
}

TClock::time_point TSpoolerBench::WaitForJob(std::size_t n, std::vector<std::uint8_t>* bytes) {
  if (!receiver_.WaitForJobs(n, std::chrono::seconds(60))) {
    throw std::runtime_error("job " + std::to_string(n) + " did not arrive");
  }
  if (bytes != nullptr) *bytes = receiver_.Jobs()[n - 1].bytes;
  // The callback runs right after the job is stored; wait for its stamp too.
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (arrivals_.size() >= n) return arrivals_[n - 1];
    }
    std::this_thread::yield();
  }
}

void TSpoolerBench::SendWithLp(const std::string& file) const {
  std::vector<std::string> args = {"lp", "-d", Queue, "-o", "raw", "-t", "lp", file};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "lp", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start lp");
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("lp failed");
}

std::string TSpoolerBench::WriteTempFile(const std::string& name,
                                         const std::vector<std::uint8_t>& bytes) const {
  const std::string path = (cupsd_.Folder() / name).string();
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

TFigures Summarise(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  const auto at = [&](double q) {
    return samples[static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1) + 0.5)];
  };
  return {at(0.5), at(0.1), at(0.9)};
}

double Ms(TClock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace talven::bench
