// The Windows side of the serial end-to-end tests under Wine: the port list and TComm
// on the Win32 device, with its events on this program's message loop through the
// Win32 notification channel, as in the program. Driven line by line from the Linux
// side (WineSerialTest), which holds the pseudo-terminal's master end as the printer.
//
//   wine                  -> "wine\t<1|0>"          (whether this runs under Wine)
//   list                  -> "port\t<name>\t<path>"..., then "listed"
//   open\t<name>          -> "opened" or "error\t<message>"
//   second\t<name>        -> a second component opens the same port: "opened" or "error\t<message>"
//   noflow                -> XON/XOFF off both ways (random bytes hold DC1 and DC3): "ok"
//   write\t<count>\t<seed> -> queues RandomBytes(count, seed) in blocks of 65535: "queued\t<all 1|0>"
//   received              -> "received\t<count>\t<fingerprint>"
//   idle                  -> "idle\t<1|0>"
//   close                 -> ClosePort: "closed\t<milliseconds>"
//   quit
// Events, as they run: "empty", "hangup", "chunk\t<length>\t<zero byte after it 1|0>".
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "discovery/SerialPorts.h"
#include "tests/support/TestBytes.h"
#include "tests/support/Wine_win32.h"
#include "tests/wine/ProbeLines.h"
#include "transport/serial/SerialComm.h"
#include "transport/serial/Win32NotifyChannel.h"

namespace {

using talven::test::Answer;

class TProbe {
 public:
  explicit TProbe(talven::TWin32NotifyChannel& channel) : channel_(channel), comm_(channel) { Attach(comm_); }

  // Runs on the message loop's thread; false ends the program.
  bool Handle(const std::vector<std::string>& f) {
    const std::string& c = f[0];
    if (c == "quit") return false;
    if (c == "wine") {
      Answer({"wine", talven::test::RunningUnderWine() ? "1" : "0"});
    } else if (c == "list") {
      std::vector<talven::TSerialPortName> ports;
      talven::ListSerialPorts(ports);
      for (const auto& port : ports) Answer({"port", port.Name, port.Path});
      Answer({"listed"});
    } else if (c == "open" && f.size() == 2) {
      comm_.SetCommName(f[1]);
      Open(comm_);
    } else if (c == "second" && f.size() == 2) {
      talven::TComm second(channel_);
      second.SetCommName(f[1]);
      Open(second);
    } else if (c == "noflow") {
      comm_.SetOutx_XonXoffFlow(false);
      comm_.SetInx_XonXoffFlow(false);
      Answer({"ok"});
    } else if (c == "write" && f.size() == 3) {
      const auto bytes = talven::test::RandomBytes(std::stoul(f[1]), static_cast<unsigned>(std::stoul(f[2])));
      bool all = true;
      for (std::size_t offset = 0; offset < bytes.size(); offset += 65535) {
        const auto length = static_cast<std::uint16_t>(std::min<std::size_t>(65535, bytes.size() - offset));
        all = comm_.WriteData(bytes.data() + offset, length) && all;
      }
      Answer({"queued", all ? "1" : "0"});
    } else if (c == "received") {
      Answer({"received", std::to_string(received_.size()),
              std::to_string(talven::test::Fingerprint(received_.data(), received_.size()))});
    } else if (c == "idle") {
      Answer({"idle", comm_.TransmitIdle() ? "1" : "0"});
    } else if (c == "close") {
      const auto start = std::chrono::steady_clock::now();
      comm_.ClosePort();
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      Answer({"closed", std::to_string(ms.count())});
    } else {
      Answer({"unknown", c});
    }
    return true;
  }

 private:
  void Attach(talven::TComm& comm) {
    comm.OnSendDataEmpty = [](talven::TComm&) { Answer({"empty"}); };
    comm.OnRequestHangup = [](talven::TComm&) { Answer({"hangup"}); };
    comm.OnReceiveData = [this](talven::TComm&, const std::uint8_t* data, std::uint16_t length) {
      received_.insert(received_.end(), data, data + length);
      Answer({"chunk", std::to_string(length), data[length] == 0 ? "1" : "0"});
    };
  }
  static void Open(talven::TComm& comm) {
    try {
      comm.OpenPort();
      Answer({"opened"});
    } catch (const talven::ECommsError& e) {
      Answer({"error", e.what()});
    }
  }

  talven::TWin32NotifyChannel& channel_;
  talven::TComm comm_;
  std::vector<std::uint8_t> received_;
};

}  // namespace

int main() {
  talven::TWin32NotifyChannel channel;
  TProbe probe(channel);
  // Commands come in on a thread of their own and reach the message loop through the
  // channel, as the workers' events do; the end of input ends the program like "quit".
  std::thread reader([&channel, &probe] {
    std::string line;
    while (std::getline(std::cin, line)) {
      const auto fields = talven::test::SplitTabs(line);
      if (fields[0].empty()) continue;
      channel.Post([fields, &probe] {
        if (!probe.Handle(fields)) ::PostQuitMessage(0);
      });
      if (fields[0] == "quit") return;
    }
    channel.Post([] { ::PostQuitMessage(0); });
  });
  MSG msg;
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  reader.join();
  return 0;
}
