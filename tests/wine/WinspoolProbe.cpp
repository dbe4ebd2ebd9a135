// The Windows side of the spooler's end-to-end tests under Wine: the winspool backend
// and the raw job senders, driven line by line from the Linux side (WineSpoolerTest),
// which holds the scheduler and the printer. Commands and answers are tab-separated
// UTF-8 lines, so names reach this program whole, whatever Wine's ANSI code page.
//
//   list                                 -> "queue\t<name>"..., then "listed\t<error kind>"
//   open\t<queue>                        -> "open\t<ok 1|0>\t<error kind>\t<call>\t<status>"
//   send\t<queue>\t<job>\t<file>\t<how>  -> "sent\t<result>" (how: buffer or stream)
//   command\t<queue>\t<job>\t<hex bytes> -> "sent\t<result>" (SendBufferToPrint)
//   quit
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "common/MemoryStream.h"
#include "common/Utf8Path.h"
#include "tests/wine/ProbeLines.h"
#include "transport/spooler/RawJob.h"
#include "transport/spooler/WinspoolSpooler.h"

namespace {

using talven::test::Answer;
using talven::test::SplitTabs;

int Kind(const talven::TSpoolerError& error) { return static_cast<int>(error.Kind); }

}  // namespace

int main() {
  talven::TWinspoolSpooler spooler;
  std::string line;
  while (std::getline(std::cin, line)) {
    const std::vector<std::string> f = SplitTabs(line);
    if (f.empty()) continue;
    if (f[0] == "quit") break;
    if (f[0] == "list") {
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
    } else {
      Answer({"unknown", line});
    }
  }
  return 0;
}
