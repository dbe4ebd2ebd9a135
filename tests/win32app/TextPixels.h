// What colour a control's text was drawn in, read from pixels: the window's text colour is
// black (greys where its edges are smoothed), an alarm's is red. Read from the screen, as
// another process sees the program, or from the control's own drawing into a bitmap, which
// no other window on the display can cover (the tests' windows are shown side by side on
// one display, centred alike, when ctest runs them in parallel).
//
// Thread contract: the screen from any thread; a control's own drawing from the thread that
// owns it (its parent draws it there).
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>

namespace talven::test {

struct TTextPixels {
  int Red = 0;   // an alarm's text
  int Dark = 0;  // the window text's black and the greys at its edges
};

// Over 32-bit pixels in a bitmap's order (blue, green, red, unused). The status line's
// face is the system's button face, light grey, and its sunken edge mid grey: neither is
// counted.
inline TTextPixels CountTextPixels(const std::uint8_t* pixels, int count) {
  TTextPixels found;
  for (int i = 0; i < count; ++i, pixels += 4) {
    const int blue = pixels[0], green = pixels[1], red = pixels[2];
    if (red > 160 && green < 100 && blue < 100) ++found.Red;
    if (red < 100 && green < 100 && blue < 100) ++found.Dark;
  }
  return found;
}

// Draws `width` x `height` pixels with `draw` into a 32-bit bitmap and counts them.
inline TTextPixels TextPixelsOf(int width, int height, const std::function<void(HDC)>& draw) {
  if (width <= 0 || height <= 0) return {};
  const HDC screen = ::GetDC(nullptr);
  const HDC memory = ::CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  const HBITMAP bitmap = ::CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  const HGDIOBJ old = ::SelectObject(memory, bitmap);
  draw(memory);
  ::GdiFlush();
  const TTextPixels found = CountTextPixels(static_cast<const std::uint8_t*>(bits), width * height);
  ::SelectObject(memory, old);
  ::DeleteObject(bitmap);
  ::DeleteDC(memory);
  ::ReleaseDC(nullptr, screen);
  return found;
}

// What the screen shows where `window` is. A window's own DC, asked from another process,
// shows nothing of what that process drew: the screen does.
inline TTextPixels TextPixelsOnScreen(HWND window) {
  RECT place{};
  ::GetWindowRect(window, &place);
  return TextPixelsOf(place.right - place.left, place.bottom - place.top, [&](HDC memory) {
    const HDC screen = ::GetDC(nullptr);
    ::BitBlt(memory, 0, 0, place.right - place.left, place.bottom - place.top, screen, place.left, place.top, SRCCOPY);
    ::ReleaseDC(nullptr, screen);
  });
}

// What `control` draws of itself when asked to (WM_PRINTCLIENT): an owner-drawn one asks
// its parent, as it does to be painted on the screen.
inline TTextPixels TextPixelsDrawnBy(HWND control) {
  RECT client{};
  ::GetClientRect(control, &client);
  return TextPixelsOf(client.right, client.bottom, [&](HDC memory) {
    ::SendMessageW(control, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(memory), PRF_CLIENT | PRF_ERASEBKGND);
  });
}

}  // namespace talven::test
