// The story of a program's run as another X client sees it: every screen size change
// (RandR) and the life of the program's window (create, map, destroy), in the server's
// order. Shared by the end-to-end tests of the Linux and the Windows programs.
// Include it after googletest: Xlib defines None and Bool as macros.
#pragma once

#include <string>
#include <vector>

#include "x_observer.h"

namespace testsupport {

class ScreenStory {
 public:
  // Connects, and starts recording at once, so that the run started afterwards is all seen.
  explicit ScreenStory(const std::string& display);
  bool Connected() const { return randr_; }
  void SetResources(const char* resources) { x_.SetResources(resources); }
  XObserver& Observer() { return x_; }

  // What the server did, in its order: "screen WxH" for each new screen size, and for
  // the first window mapped "create X,Y WxH", "map" (with "override-redirect" if it
  // bypassed the window manager) and "destroy". Other windows (an unmapped group leader,
  // a zero-size taskbar window mapped later) are left out.
  std::vector<std::string> Story();

 private:
  XObserver x_;  // records the root's children from the start
  bool randr_ = false;
  int rrEventBase_ = 0;
  int width_ = 0, height_ = 0;
};

}  // namespace testsupport
