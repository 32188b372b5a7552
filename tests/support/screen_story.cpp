#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include "screen_story.h"

namespace testsupport {

ScreenStory::ScreenStory(const std::string& display) : x_(display) {
  Display* dpy = x_.dpy();
  int errorBase = 0;
  if (!dpy || !XRRQueryExtension(dpy, &rrEventBase_, &errorBase)) return;
  XRRSelectInput(dpy, DefaultRootWindow(dpy), RRScreenChangeNotifyMask);
  width_ = DisplayWidth(dpy, DefaultScreen(dpy));
  height_ = DisplayHeight(dpy, DefaultScreen(dpy));
  XSync(dpy, False);
  randr_ = true;
}

std::vector<std::string> ScreenStory::Story() {
  const std::vector<XEvent> events = x_.TakeEvents();
  Window shown = 0;
  for (const XEvent& ev : events)
    if (ev.type == MapNotify) {
      shown = ev.xmap.window;
      break;
    }
  std::vector<std::string> story;
  int width = width_, height = height_;
  // X reuses the ids of a client that went away: a window of an earlier run with the same
  // id may be destroyed while this one starts, so the shown window's life begins with its
  // creation.
  bool created = false;
  for (const XEvent& ev : events) {
    if (ev.type == rrEventBase_ + RRScreenChangeNotify) {
      const auto& change = reinterpret_cast<const XRRScreenChangeNotifyEvent&>(ev);
      // A switch may notify more than once (screen size, then the CRTC): keep sizes.
      if (change.width != width || change.height != height) {
        width = change.width;
        height = change.height;
        story.push_back("screen " + std::to_string(width) + "x" + std::to_string(height));
      }
    } else if (ev.type == CreateNotify && ev.xcreatewindow.window == shown) {
      created = true;
      const XCreateWindowEvent& c = ev.xcreatewindow;
      story.push_back("create " + std::to_string(c.x) + "," + std::to_string(c.y) + " " + std::to_string(c.width) +
                      "x" + std::to_string(c.height));
    } else if (ev.type == MapNotify && ev.xmap.window == shown) {
      story.push_back(ev.xmap.override_redirect ? "map override-redirect" : "map");
    } else if (ev.type == DestroyNotify && ev.xdestroywindow.window == shown && created) {
      story.push_back("destroy");
    }
  }
  return story;
}

}  // namespace testsupport
