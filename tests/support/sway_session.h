// A real sway, headless, for the tests of what a wlroots compositor really does. sway
// refuses to run as root, so it runs as nobody in a session of its own (UserSession), and
// every client of it (Wayland or its Xwayland) runs as nobody too.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "user_session.h"

namespace testsupport {

class SwaySession {
 public:
  // sway with one headless output HEADLESS-1 at 1024x768 and Xwayland enabled; null, with
  // why, when it cannot start here (not root, not installed, no unprivileged user, no
  // socket).
  static std::unique_ptr<SwaySession> Start(std::string& why);
  ~SwaySession();
  SwaySession(const SwaySession&) = delete;
  SwaySession& operator=(const SwaySession&) = delete;

  // Runs a program as sway's user in its session: WAYLAND_DISPLAY set when wayland, else
  // DISPLAY set to Xwayland's. The program is copied where that user can run it.
  ProgramRun RunAsUser(const std::string& program, const std::vector<std::string>& args, bool wayland);
  // sway's Wayland socket, absolute: WAYLAND_DISPLAY takes it as it is (for a client in
  // the tests' own process, which root may run).
  std::string SocketPath() const { return session_->Runtime() + "/" + waylandName_; }
  // The same started beside the test in sway's Wayland session, with environment besides
  // WAYLAND_DISPLAY, its standard output and error to outputPath: its pid, or -1 with why.
  pid_t StartAsUser(const std::string& program, const std::vector<std::string>& args,
                    const std::vector<std::string>& environment, const std::string& outputPath, std::string& why);
  // Polls until done holds; false when sway ended or limit passed first.
  bool WaitUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
    return session_->WaitUntil(done, limit);
  }
  // The folder every user reaches and the runtime folder, sway's user's own, inside it.
  const std::string& Folder() const { return session_->Folder(); }
  const std::string& Runtime() const { return session_->Runtime(); }
  // What swaymsg -t get_outputs says HEADLESS-1 shows: "WxH@mHz".
  std::string Witness();
  // What it says of the output named: "WxH@mHz at X,Y turned TRANSFORM scale SCALE", or
  // "off"; "no output NAME" when it lists none of that name.
  std::string Placement(const std::string& name);
  // One sway command through its IPC ("create_output", "output HEADLESS-2 pos 1024 0").
  ProgramRun Command(std::vector<std::string> args) {
    args.insert(args.begin(), "--");  // a command's own options (mode --custom) are not swaymsg's
    return Swaymsg(args);
  }
  // The X display of sway's Xwayland (":2"); empty when sway did not say.
  std::string XwaylandDisplay();
  std::string LogTail() const;

 private:
  SwaySession() = default;
  std::vector<std::string> Environment(bool wayland);
  ProgramRun Swaymsg(const std::vector<std::string>& args);

  std::unique_ptr<UserSession> session_;
  std::string waylandName_, ipc_, xDisplay_;
};

}  // namespace testsupport
