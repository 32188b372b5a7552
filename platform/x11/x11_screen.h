// Facts about the root window of an X screen that the display backend and the window
// services both report (private to platform/x11).
#pragma once

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>

#include <string>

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

// Xft.dpi in the text of a resource database; 96 when unset or bad.
int DpiFromResources(const std::string& resources);

// The root's size and its RESOURCE_MANAGER, asked through XCB so that other questions can
// go out with them and every answer comes after a single wait.
struct RootQuestions {
  xcb_get_geometry_cookie_t geometry;
  xcb_get_property_cookie_t resources;
};
RootQuestions AskRoot(Display* display, int screen);
// The answers; the size stays Xlib's, and the resources empty, where one is missing.
void TakeRootAnswers(Display* display, int screen, const RootQuestions& questions, RootSize& size,
                     std::string& resources);

}  // namespace platform::x11
