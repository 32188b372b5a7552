// A real Mutter for the gnome backend's tests, headless or as the window manager of an X
// server: started as an unprivileged user (nobody) in a session of its own (UserSession),
// on a session bus of its own that admits the tests' own user too. Slow to start: one per
// test suite.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "user_session.h"

namespace testsupport {

class HeadlessMutter {
 public:
  // Mutter with one virtual monitor of this size ("1024x768"), once it owns its
  // DisplayConfig name; null, with why, when it cannot start here.
  static std::unique_ptr<HeadlessMutter> Start(const std::string& virtualMonitor, std::string* why);
  // Mutter with these virtual monitors, in this order (Meta-0, Meta-1, ...); with
  // logicalLayout it lays them out by their scale (its experimental
  // scale-monitor-framebuffer), and lists fractional scales.
  static std::unique_ptr<HeadlessMutter> Start(const std::vector<std::string>& virtualMonitors, bool logicalLayout,
                                               std::string* why);
  // Mutter as the X11 window and compositing manager of this X display, which must admit
  // the user nobody (xhost +si:localuser:nobody).
  static std::unique_ptr<HeadlessMutter> StartOnX11(const std::string& display, std::string* why);
  ~HeadlessMutter();
  HeadlessMutter(const HeadlessMutter&) = delete;
  HeadlessMutter& operator=(const HeadlessMutter&) = delete;

  // What DBUS_SESSION_BUS_ADDRESS takes to reach its session bus.
  const std::string& BusAddress() const { return session_->BusAddress(); }
  // What Mutter and dbus-run-session wrote so far.
  std::string Output() const;

 private:
  HeadlessMutter() = default;
  static std::unique_ptr<HeadlessMutter> Launch(const std::string& arguments, std::vector<std::string> environment,
                                                bool logicalLayout, std::string* why);

  std::unique_ptr<UserSession> session_;
};

}  // namespace testsupport
