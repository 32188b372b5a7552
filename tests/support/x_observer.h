// A second X client for tests: it sees the server as a desktop would, reads back what a
// program's windows carry (properties, map state, the colours they show), records the
// lives of the root window's children in the server's order, and sets the desktop
// resources a program reads at start.
// Include it after googletest: Xlib defines None and Bool as macros.
#pragma once

#include <X11/Xlib.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/window.h"

namespace testsupport {

// Width x height colours, rows from the top.
struct Picture {
  int width = 0, height = 0;
  std::vector<platform::RGBColor> pixels;
  platform::RGBColor At(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

class XObserver {
 public:
  // Connects and starts recording the root window's children (SubstructureNotify) at
  // once, so that what the program under test does later is all seen.
  explicit XObserver(const std::string& displayName);
  ~XObserver();
  XObserver(const XObserver&) = delete;
  XObserver& operator=(const XObserver&) = delete;

  // Null when the server could not be reached.
  Display* dpy() const { return dpy_; }
  Atom InternAtom(const char* name);

  // A property's 8-bit bytes, whatever its type (given in *type); nullopt when unset.
  std::optional<std::string> Text(Window w, const char* property, Atom* type = nullptr);
  // A format-32 property's items; empty when unset or of another format.
  std::vector<long> Longs(Window w, const char* property);
  // Mapped with every ancestor mapped: it can be seen.
  bool Viewable(Window w);
  // Mapped itself, whatever its ancestors.
  bool Mapped(Window w);

  // The colours a window shows in its top left width x height pixels: the visual's
  // channels on a TrueColor screen, the window's colour map's entries on a palette
  // screen. Empty when the window cannot be read.
  Picture Screenshot(Window w, int width, int height);
  // The colour a window shows at (x, y); 1, 2, 3 (which no test paints) when unreadable.
  platform::RGBColor ColourAt(Window w, int x, int y);

  // Sets RESOURCE_MANAGER on the root (e.g. "Xft.dpi:\t120\n"); null removes it.
  void SetResources(const char* resources);

  // Every event recorded since the start or the last Forget, in the server's order.
  const std::vector<XEvent>& Events();
  void Forget();
  // The recorded events, forgotten here.
  std::vector<XEvent> TakeEvents();
  // How many recorded events of that type concern w.
  int Count(int type, Window w);
  // Where in Events() the first event of that type concerning w stands; -1 when none.
  int IndexOf(int type, Window w);

 private:
  Picture Capture(Window w, int x, int y, int width, int height);

  Display* dpy_;
  std::vector<XEvent> events_;
};

}  // namespace testsupport
