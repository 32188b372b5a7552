// Scoped X error trapping for the X11 backend files (private to platform/x11).
//
// Xlib reports protocol errors asynchronously to one process-wide handler whose default
// prints the error and exits. Requests that a server may refuse (a mode switch, a screen
// resize) run inside an X11ErrorTrap so that a BadMatch or BadValue becomes a value the
// caller can turn into a result code instead of ending the process.
#pragma once

#include <X11/Xlib.h>

namespace platform::x11 {

class X11ErrorTrap {
 public:
  // Installs the trap for errors of display; the previous handler gets every other error.
  explicit X11ErrorTrap(Display* display)
      : display_(display), outer_(active_), previousHandler_(XSetErrorHandler(&Handle)) {
    active_ = this;
  }
  // Waits for the replies of every request made under the trap, then restores the handler.
  ~X11ErrorTrap() {
    XSync(display_, False);
    active_ = outer_;
    XSetErrorHandler(previousHandler_);
  }
  X11ErrorTrap(const X11ErrorTrap&) = delete;
  X11ErrorTrap& operator=(const X11ErrorTrap&) = delete;

  // Waits for the server to process every request so far; the first trapped error code (0: none).
  int Sync() {
    XSync(display_, False);
    return errorCode_;
  }
  // The first trapped error code without a round trip (0: none seen yet).
  int ErrorCode() const { return errorCode_; }
  // Forgets the errors trapped so far.
  void Clear() { errorCode_ = 0; }

 private:
  // Records errors of the trapped display, passes the others to the handler that was there before.
  static int Handle(Display* display, XErrorEvent* event) {
    for (X11ErrorTrap* trap = active_; trap != nullptr; trap = trap->outer_) {
      if (trap->display_ == display) {
        if (trap->errorCode_ == 0) trap->errorCode_ = event->error_code;
        return 0;
      }
    }
    X11ErrorTrap* outermost = active_;
    while (outermost != nullptr && outermost->outer_ != nullptr) outermost = outermost->outer_;
    auto previous = outermost != nullptr ? outermost->previousHandler_ : nullptr;
    return previous != nullptr ? previous(display, event) : 0;
  }

  Display* display_;
  X11ErrorTrap* outer_;
  XErrorHandler previousHandler_;
  int errorCode_ = 0;
  // The trap the handler reports to; the window system runs on one thread.
  static inline X11ErrorTrap* active_ = nullptr;
};

}  // namespace platform::x11
