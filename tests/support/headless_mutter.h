// A real Mutter, headless, for the gnome backend's tests: started as an unprivileged user
// (nobody) with a runtime folder of its own inside dbus-run-session, on a session bus that
// admits the tests' own user too. Slow to start: one per test binary.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "test_files.h"

namespace testsupport {

class HeadlessMutter {
 public:
  // Mutter with one virtual monitor of this size ("1024x768"), once it owns its
  // DisplayConfig name; null, with why, when it cannot start here.
  static std::unique_ptr<HeadlessMutter> Start(const std::string& virtualMonitor, std::string* why);
  ~HeadlessMutter();
  HeadlessMutter(const HeadlessMutter&) = delete;
  HeadlessMutter& operator=(const HeadlessMutter&) = delete;

  // What DBUS_SESSION_BUS_ADDRESS takes to reach its session bus.
  const std::string& BusAddress() const { return address_; }
  // What Mutter and dbus-run-session wrote so far.
  std::string Output() const;

 private:
  HeadlessMutter() = default;
  void Stop();

  TemporaryFolder folder_;  // the bus's configuration, the output, and the runtime folder
  pid_t child_ = 0;         // dbus-run-session
  pid_t mutter_ = 0;
  std::string address_;
};

}  // namespace testsupport
