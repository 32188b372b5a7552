// A real Mutter, headless, for the gnome backend's tests: started as an unprivileged user
// (nobody) in a session of its own (UserSession), on a session bus of its own that admits
// the tests' own user too. Slow to start: one per test binary.
#pragma once

#include <memory>
#include <string>

#include "user_session.h"

namespace testsupport {

class HeadlessMutter {
 public:
  // Mutter with one virtual monitor of this size ("1024x768"), once it owns its
  // DisplayConfig name; null, with why, when it cannot start here.
  static std::unique_ptr<HeadlessMutter> Start(const std::string& virtualMonitor, std::string* why);
  // Mutter as the window manager and compositor of the X server on display (":N"), its
  // DisplayConfig giving that server's RandR outputs and modes; null, with why, as Start.
  static std::unique_ptr<HeadlessMutter> OnXServer(const std::string& display, std::string* why);
  ~HeadlessMutter();
  HeadlessMutter(const HeadlessMutter&) = delete;
  HeadlessMutter& operator=(const HeadlessMutter&) = delete;

  // What DBUS_SESSION_BUS_ADDRESS takes to reach its session bus.
  const std::string& BusAddress() const { return session_->BusAddress(); }
  // What Mutter and dbus-run-session wrote so far.
  std::string Output() const;

 private:
  HeadlessMutter() = default;
  static std::unique_ptr<HeadlessMutter> Launch(const std::string& command, std::string* why);

  std::unique_ptr<UserSession> session_;
};

}  // namespace testsupport
