// Facts about the root window of an X screen that the display backend and the window
// services both report (private to platform/x11).
#pragma once

#include <X11/Xlib.h>

namespace platform::x11 {

// Bits per pixel of the pixmap format of the screen's root depth (32 at depth 24, 8 at
// depth 8); taken from the connection's set-up, so it costs no wait for the server.
int RootBitsPerPixel(Display* display, int screen);

struct RootSize {
  int width = 0;
  int height = 0;
};
// The root window's size asked from the server now: the size Xlib keeps from the
// connection's set-up goes stale when anyone switches the mode. Xlib's size when the
// server does not answer.
RootSize QueryRootSize(Display* display, int screen);

// Xft.dpi from the root window's RESOURCE_MANAGER as it is now; 96 when unset or bad.
int FontDpi(Display* display, Window root);

}  // namespace platform::x11
