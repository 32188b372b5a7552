/*
 * Waits for states that other processes bring about. ModeWitness uses RandR events only as a
 * wake-up and takes the mode itself from QueryScreenMode; the two functions below it watch a
 * process by its id. Each wait is bounded by kStatePatienceMs.
 */
#include "mode_witness.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <errno.h>
#include <poll.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>

namespace testsupport {

ModeWitness::ModeWitness(const std::string& displayName)
    : displayName_(displayName), dpy_(XOpenDisplay(displayName.c_str())) {
  if (dpy_ == nullptr) return;
  int eventBase = 0, errorBase = 0;
  if (!XRRQueryExtension(dpy_, &eventBase, &errorBase)) return;
  XRRSelectInput(dpy_, DefaultRootWindow(dpy_), RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask);
  // Returns once the server has handled the selection, so a change made after construction is
  // reported.
  XSync(dpy_, False);
}

ModeWitness::~ModeWitness() {
  if (dpy_ != nullptr) XCloseDisplay(dpy_);
}

// Needs a display that opened: check Connected() first.
ScreenMode ModeWitness::WaitFor(const ScreenMode& expected) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStatePatienceMs);
  for (;;) {
    // Events first, then the question: a change after the question wakes the poll.
    while (XPending(dpy_) > 0) {
      XEvent event;
      XNextEvent(dpy_, &event);
    }
    const ScreenMode now = QueryScreenMode(displayName_);
    if (now == expected) return now;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return now;
    pollfd change{ConnectionNumber(dpy_), POLLIN, 0};
    // The result is not needed: after an event or a timeout alike, the loop asks for the mode once
    // more before it gives up.
    poll(&change, 1, static_cast<int>(left.count()));
  }
}

bool WaitForProcessGone(long long pid) {
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
  // No such process means it has already ended, which counts as success; any other error gives
  // false.
  if (fd < 0) return errno == ESRCH;
  pollfd ended{fd, POLLIN, 0};
  const int ready = poll(&ended, 1, kStatePatienceMs);
  close(fd);
  return ready == 1;
}

bool WaitForGuardAsleep(long long pid) {
  const std::string wchan = "/proc/" + std::to_string(pid) + "/wchan";
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStatePatienceMs);
  while (std::chrono::steady_clock::now() < end) {
    std::ifstream file(wchan);
    std::string where;
    if (!(file >> where)) return false;  // gone
    // wchan names the kernel function the process sleeps in. Any other word, such as 0 for a
    // process that is not blocked, leads to another look 5 ms later.
    if (where == "do_sigtimedwait") return true;
    const timespec pause = {0, 5 * 1000 * 1000};  // a poll of the state
    nanosleep(&pause, nullptr);
  }
  return false;
}

}  // namespace testsupport
