// TLineSender: copies the station's closed units to the line database, on a thread of
// its own. The station's records stay the source of truth and the queue: a unit that
// closed is sent, oldest first, once every step of it has ended; the line's mark in the
// records moves past it once the server has committed it. While the server cannot be
// reached the units wait there, and the sender tries again after a back-off that doubles
// up to its longest (with a little jitter, so that a line's stations do not all come back
// at once). Every call to the server runs on a call thread that is abandoned at its
// bound (BoundedLink.h); the next try makes a new connection. Nothing the station does
// waits for the sender: it only reads the records briefly, between calls.
//
// The setting is read again before every try, so a mended settings file counts at once.
// How it stands (TLineHealth) reaches the owner's thread through the channel whenever it
// changes, and is written to the records (the last trouble) for talven-cli to tell.
//
// Thread contract: construct, Wake, Health, WaitUntilSent and the destructor from the
// owner's thread; the handler runs on the owner's thread from the channel, never once
// this object is gone. The destructor waits for nothing: a unit being sent is left to end
// or to be sent again (a repeat is recognised), and the program's end does not wait for a
// call under way either (LineCalls.h).
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "line/LineHealth.h"
#include "line/LineLink.h"
#include "line/LineSetting.h"
#include "transport/serial/NotifyChannel.h"

namespace talven {

struct TLineSenderSettings {
  std::filesystem::path RecordsFolder{};  // where records.sqlite is
  // The line setting now; asked before every try.
  std::function<TLineSetting()> Setting{};
  std::shared_ptr<TLineDriver> Driver{};
  // Every call to the server: the connect, each statement, the commit.
  std::chrono::milliseconds CallBound{10000};
  std::chrono::milliseconds FirstBackOff{1000};
  std::chrono::milliseconds LongestBackOff{60000};
  // How often the records are looked at for units to send and the count that waits.
  std::chrono::milliseconds Look{1000};
  // A closed unit with a step still followed on the spooler goes after this at the latest.
  std::chrono::milliseconds Settle{std::chrono::minutes(10)};
  // The machine's name, the station's id unless the setting names one; empty: HostName().
  std::function<std::string()> HostName{};
};

class TLineSender {
 public:
  using THealthHandler = std::function<void(const TLineHealth&)>;

  // With no channel, no handler runs: ask Health.
  TLineSender(TLineSenderSettings settings, NotifyChannel* channel, THealthHandler onHealth);
  ~TLineSender();
  TLineSender(const TLineSender&) = delete;
  TLineSender& operator=(const TLineSender&) = delete;

  // Any thread.
  TLineHealth Health() const;
  // Units this sender brought to the line (or found there already), and the tries of it
  // that failed.
  std::size_t Sent() const;
  std::size_t Failures() const;
  // Looks at the records now rather than at the next look.
  void Wake();
  // Until a look finds nothing waiting (true), or a try fails, or `timeout` passes (false).
  bool WaitUntilSent(std::chrono::milliseconds timeout);

 private:
  struct TShared;
  std::shared_ptr<TShared> shared_;
};

}  // namespace talven
