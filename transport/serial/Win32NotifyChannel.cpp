#include "transport/serial/Win32NotifyChannel.h"

#include <system_error>
#include <utility>

namespace talven {
namespace {

constexpr UINT kRunQueuedMessage = WM_APP + 1;
constexpr wchar_t kClassName[] = L"TalvenNotifyChannel";

// Registered once per process; a second registration reports that the class exists.
bool RegisterChannelClass(WNDPROC procedure) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = procedure;
  wc.hInstance = ::GetModuleHandleW(nullptr);
  wc.lpszClassName = kClassName;
  return ::RegisterClassExW(&wc) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

}  // namespace

TWin32NotifyChannel::TWin32NotifyChannel() {
  if (!RegisterChannelClass(&WindowProc)) {
    throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), "RegisterClassExW");
  }
  // A message-only window: no desktop, no broadcasts, only what is posted to it.
  window_ = ::CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              ::GetModuleHandleW(nullptr), nullptr);
  if (window_ == nullptr) {
    throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), "CreateWindowExW");
  }
  ::SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

TWin32NotifyChannel::~TWin32NotifyChannel() {
  ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
  ::DestroyWindow(window_);
  std::deque<Work> unrun;
  {
    std::lock_guard lock(mutex_);
    unrun.swap(queue_);
  }
}

bool TWin32NotifyChannel::Post(Work work) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(work));
  // One wake-up message stands for everything queued behind it, so the owner's message
  // queue (10,000 messages at most) never fills with them.
  if (!wakePosted_) {
    if (!::PostMessageW(window_, kRunQueuedMessage, 0, 0)) {
      queue_.pop_back();
      return false;
    }
    wakePosted_ = true;
  }
  return true;
}

void TWin32NotifyChannel::RunQueued() {
  {
    std::lock_guard lock(mutex_);
    wakePosted_ = false;
  }
  // One at a time from the shared queue. While more waits, a wake-up stays posted: work
  // that runs a nested message loop (a message box) then runs what follows it there,
  // and the order still holds.
  for (;;) {
    Work work;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) return;
      work = std::move(queue_.front());
      queue_.pop_front();
      if (!queue_.empty() && !wakePosted_) wakePosted_ = ::PostMessageW(window_, kRunQueuedMessage, 0, 0) != FALSE;
    }
    work();
  }
}

LRESULT CALLBACK TWin32NotifyChannel::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kRunQueuedMessage) {
    if (auto* channel = reinterpret_cast<TWin32NotifyChannel*>(::GetWindowLongPtrW(window, GWLP_USERDATA))) {
      channel->RunQueued();
    }
    return 0;
  }
  return ::DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace talven
