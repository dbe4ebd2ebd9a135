// A NotifyChannel on a Win32 message loop: work is queued here and a message-only
// window, created on the owner's thread, is woken with PostMessageW to run it there.
// The serial component's events, and any other work handed from a worker to the window's
// thread, run from that thread's message loop (GetMessage/DispatchMessage, a modal
// dialog's loop included), one at a time, in the order posted.
//
// Thread contract: construct and destroy on the owner's thread, which must run a message
// loop for work to run. Post may be called from any thread while the channel exists; it
// never waits for the owner's thread. Work that runs a nested message loop (a message
// box) lets later work run inside it, still in order. Work still queued at destruction
// is destroyed unrun.
#pragma once

#include <windows.h>

#include <deque>
#include <mutex>

#include "transport/serial/NotifyChannel.h"

namespace talven {

class TWin32NotifyChannel final : public NotifyChannel {
 public:
  // Throws std::system_error when the window cannot be created.
  TWin32NotifyChannel();
  ~TWin32NotifyChannel() override;
  TWin32NotifyChannel(const TWin32NotifyChannel&) = delete;
  TWin32NotifyChannel& operator=(const TWin32NotifyChannel&) = delete;

  // False when the owner's message queue refuses the wake-up (it is full); the work is
  // then destroyed unrun.
  bool Post(Work work) override;

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void RunQueued();

  HWND window_ = nullptr;
  std::mutex mutex_;
  std::deque<Work> queue_;     // guarded by mutex_
  bool wakePosted_ = false;    // guarded by mutex_
};

}  // namespace talven
