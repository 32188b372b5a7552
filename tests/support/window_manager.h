// A real window manager (openbox) on a test server, for tests that need a desktop's
// answer to a window's hints: placement, decoration, iconic and maximised states. It
// reads only a configuration written here, in a private directory that also stands in
// for its home and XDG directories, so a user's own settings never change a result.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

namespace testsupport {

class WindowManager {
 public:
  // Starts openbox on displayName and returns once it manages the screen (it owns the
  // WM_S<n> selection and names its EWMH check window on the root). Returns nullptr and
  // sets *why when it is not installed, exits, another manager already runs there, or
  // it does not take the screen within 60 s.
  static std::unique_ptr<WindowManager> Start(const std::string& displayName, std::string* why = nullptr);

  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;
  // Stops it (SIGTERM, then SIGKILL after 5 s), waits for it and removes its directory;
  // the windows it managed go back to the root.
  ~WindowManager();

  pid_t Pid() const { return pid_; }
  // What it calls itself on its check window (_NET_WM_NAME), e.g. "Openbox".
  const std::string& Name() const { return name_; }
  // Its standard output and error, for failure messages.
  std::string Output(std::size_t maxBytes = 4000) const;

 private:
  WindowManager() = default;
  void Stop();

  pid_t pid_ = 0;
  std::string name_;
  std::string dir_;
};

}  // namespace testsupport
