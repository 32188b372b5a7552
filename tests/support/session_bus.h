// A private D-Bus session bus for one test or suite: a dbus-daemon of its own, started
// with --session and stopped (or killed, as a crash would) by the test.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace testsupport {

class PrivateSessionBus {
 public:
  // Null, with why, when dbus-daemon cannot start.
  static std::unique_ptr<PrivateSessionBus> Start(std::string* why);
  ~PrivateSessionBus();
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

  // What DBUS_SESSION_BUS_ADDRESS takes to reach it.
  const std::string& Address() const { return address_; }
  // Ends the daemon at once and waits for it: every connection to it breaks.
  void Kill();
  // Stops the daemon (SIGSTOP) for the rest of its life: it takes connections into its
  // listening queue and answers nothing, as a wedged bus does.
  void Freeze();

 private:
  PrivateSessionBus() = default;
  pid_t pid_ = 0;
  std::string address_;
};

// Reads from fd until a newline or its end, within the deadline; the line without its
// newline, or nullopt when none came.
std::optional<std::string> ReadLineFrom(int fd, std::chrono::seconds deadline);

}  // namespace testsupport
