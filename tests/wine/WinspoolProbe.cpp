// The Windows side of the spooler's end-to-end tests under Wine: the winspool backend
// and the raw job senders, driven line by line from the Linux side (WineSpoolerTest),
// which holds the scheduler and the printer. Commands and answers are tab-separated
// UTF-8 lines, so names reach this program whole, whatever Wine's ANSI code page.
//
//   wine                                 -> "wine\t<1|0>" (whether this runs under Wine)
//   list                                 -> "queue\t<name>"..., then "listed\t<error kind>"
//   open\t<queue>                        -> "open\t<ok 1|0>\t<error kind>\t<call>\t<status>"
//   send\t<queue>\t<job>\t<file>\t<how>  -> "sent\t<result>" (how: buffer or stream)
//   command\t<queue>\t<job>\t<hex bytes> -> "sent\t<result>" (SendBufferToPrint)
//   job\t<queue>\t<job>\t<file>         -> "job\t<opened 1|0>\t<ended 1|0>\t<written>\t<job id>" (RunBufferJob)
//   begin\t<queue>\t<job>                -> "begun\t<job id>": a document started and left open
//   end                                  -> "ended\t<1|0>": that document ended and its queue closed
//   state\t<queue>\t<job id>             -> "state\t<TSpoolerJobState>\t<error kind>"
//   look\t<queue>                        -> "look\t<answered 1|0>\t<stopped 1|0>\t<reason>\t<id>=<state>..."
//                                           (the watcher of WatchQueues, kept between looks)
//   delay\t<call>\t<ms>                   -> "delayed": from now on each <call> ("WritePrinter")
//                                           waits that long first, as on a slow spooler
//   quit
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/MemoryStream.h"
#include "common/Utf8Path.h"
#include "tests/support/Wine_win32.h"
#include "tests/wine/ProbeLines.h"
#include "transport/spooler/RawJob.h"
#include "transport/spooler/WinspoolSpooler.h"

namespace {

using talven::test::Answer;
using talven::test::SplitTabs;

int Kind(const talven::TSpoolerError& error) { return static_cast<int>(error.Kind); }

// The delays of "delay", read by the spooler's call threads as well as this one.
class TDelays {
 public:
  void Set(const std::string& call, std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    delays_[call] = delay;
  }
  void Before(const char* call) {
    std::chrono::milliseconds delay{0};
    {
      std::lock_guard lock(mutex_);
      if (const auto found = delays_.find(call); found != delays_.end()) delay = found->second;
    }
    std::this_thread::sleep_for(delay);
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::chrono::milliseconds> delays_;
};

}  // namespace

int main() {
  auto delays = std::make_shared<TDelays>();
  talven::TWinspoolOptions options;
  options.BeforeCall = [delays](const char* call) { delays->Before(call); };
  talven::TWinspoolSpooler spooler(options);
  std::unique_ptr<talven::QueueWatcher> watcher;
  std::unique_ptr<talven::PrinterHandle> begun;
  std::string line;
  while (std::getline(std::cin, line)) {
    const std::vector<std::string> f = SplitTabs(line);
    if (f.empty()) continue;
    if (f[0] == "quit") break;
    if (f[0] == "wine") {
      Answer({"wine", talven::test::RunningUnderWine() ? "1" : "0"});
    } else if (f[0] == "list") {
      for (const std::string& queue : spooler.ListQueues()) Answer({"queue", queue});
      Answer({"listed", std::to_string(Kind(spooler.LastError()))});
    } else if (f[0] == "open" && f.size() == 2) {
      const bool opened = spooler.Open(f[1]) != nullptr;
      const auto& e = spooler.LastError();
      Answer({"open", opened ? "1" : "0", std::to_string(Kind(e)), e.Call, std::to_string(e.Status)});
    } else if (f[0] == "send" && f.size() == 5) {
      talven::TMemoryStream stream;
      stream.LoadFromFile(talven::PathFromUtf8(f[3]));
      if (f[4] == "stream") {
        Answer({"sent", talven::SendStreamToPrint(spooler, f[1], f[2], stream) ? "1" : "0"});
      } else {
        const auto length = static_cast<std::int32_t>(stream.Size());
        Answer({"sent", std::to_string(talven::SendBufferToPrint(spooler, f[1], f[2], stream.Memory(), length))});
      }
    } else if (f[0] == "command" && f.size() == 4) {
      const std::vector<std::uint8_t> bytes = talven::test::FromHex(f[3]);
      const auto length = static_cast<std::int32_t>(bytes.size());
      Answer({"sent", std::to_string(talven::SendBufferToPrint(spooler, f[1], f[2], bytes.data(), length))});
    } else if (f[0] == "job" && f.size() == 4) {
      talven::TMemoryStream stream;
      stream.LoadFromFile(talven::PathFromUtf8(f[3]));
      const talven::TRawJobResult result =
          talven::RunBufferJob(spooler, f[1], f[2], {stream.Memory(), static_cast<std::size_t>(stream.Size())});
      Answer({"job", result.Opened ? "1" : "0", result.Ended ? "1" : "0", std::to_string(result.Written),
              std::to_string(result.JobId)});
    } else if (f[0] == "begin" && f.size() == 3) {
      begun = spooler.Open(f[1]);
      const bool started = begun && begun->StartDoc(f[2]) && begun->StartPage();
      Answer({"begun", started ? std::to_string(begun->JobId()) : "0"});
    } else if (f[0] == "end") {
      const bool ended = begun && begun->EndPage() && begun->EndDoc();
      begun.reset();
      Answer({"ended", ended ? "1" : "0"});
    } else if (f[0] == "state" && f.size() == 3) {
      const talven::TSpoolerJobState state = spooler.JobState(f[1], std::stoi(f[2]));
      Answer({"state", std::to_string(static_cast<int>(state)), std::to_string(Kind(spooler.LastError()))});
    } else if (f[0] == "look" && f.size() == 2) {
      if (!watcher) watcher = spooler.WatchQueues();
      const talven::TQueueSnapshot look = watcher->Look(f[1], {});
      std::vector<std::string> answer{"look", look.Answered ? "1" : "0", look.Stopped ? "1" : "0", look.Reason};
      for (const auto& [id, state] : look.Jobs) {
        answer.push_back(std::to_string(id) + "=" + std::to_string(static_cast<int>(state)));
      }
      Answer(answer);
    } else if (f[0] == "delay" && f.size() == 3) {
      delays->Set(f[1], std::chrono::milliseconds(std::stoi(f[2])));
      Answer({"delayed"});
    } else {
      Answer({"unknown", line});
    }
  }
  return 0;
}
