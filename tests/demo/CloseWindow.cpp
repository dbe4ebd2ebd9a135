// talven_close_window WINDOW_ID: asks a window to close the way a window manager's close
// button does (WM_DELETE_WINDOW), so the program runs its own close handling. The demo's
// check runs on a bare X server, where no window manager could be asked.
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  char* end = nullptr;
  const unsigned long window = argc == 2 ? std::strtoul(argv[1], &end, 0) : 0;
  if (argc != 2 || window == 0 || *end != '\0') {
    std::fprintf(stderr, "usage: talven_close_window WINDOW_ID\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "talven_close_window: cannot open display %s\n", XDisplayName(nullptr));
    return 1;
  }
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  const Status sent = XSendEvent(display, window, False, NoEventMask, &event);
  XSync(display, False);  // a bad window id fails here, through Xlib's error handler
  XCloseDisplay(display);
  return sent != 0 ? 0 : 1;
}
