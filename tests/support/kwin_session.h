// A real KWin, headless (its virtual backend), for the kde backend's tests: started as an
// unprivileged user (nobody) in a session of its own with its own bus (UserSession). Slow
// to start: one per test binary.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "user_session.h"

namespace testsupport {

class KwinSession {
 public:
  // kwin_wayland --virtual with two outputs at 1024x768 each, side by side, once its
  // Wayland socket is there; null, with why,
  // when it cannot start here (not root, not installed, no user nobody, never came up).
  static std::unique_ptr<KwinSession> Start(std::string& why);
  ~KwinSession();
  KwinSession(const KwinSession&) = delete;
  KwinSession& operator=(const KwinSession&) = delete;

  // The socket's absolute path: WAYLAND_DISPLAY takes it as it is.
  std::string SocketPath() const { return session_->Runtime() + "/" + kSocket; }
  // Runs a program as KWin's user with WAYLAND_DISPLAY set; the program is copied where
  // that user can run it.
  ProgramRun RunAsUser(const std::string& program, const std::vector<std::string>& args);
  // What KWin and dbus-run-session wrote so far.
  std::string Output() const;

 private:
  static constexpr const char* kSocket = "wayland-kde";
  KwinSession() = default;

  std::unique_ptr<UserSession> session_;
};

}  // namespace testsupport
