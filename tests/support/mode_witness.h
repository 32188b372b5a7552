// Waiting for a display's state from outside, as tests of programs that switch later
// (a detached guard) must: another X client that hears of every change of the outputs,
// and the end of a process that is no child of the test.
#pragma once

#include <string>

#include "xorg_server.h"

// Xlib's Display, without its macros in every test.
struct _XDisplay;

namespace testsupport {

// How long a state may take to come before a test gives up: only a bound for a broken
// run, never what the test waits for.
constexpr int kStatePatienceMs = 120000;

class ModeWitness {
 public:
  // Connects and selects the screen's and the CRTCs' change events at once.
  explicit ModeWitness(const std::string& displayName);
  ~ModeWitness();
  ModeWitness(const ModeWitness&) = delete;
  ModeWitness& operator=(const ModeWitness&) = delete;

  bool Connected() const { return dpy_ != nullptr; }
  // The mode the server shows (QueryScreenMode) once it is the one expected, asked afresh
  // after each change event; what it shows when the patience runs out otherwise.
  ScreenMode WaitFor(const ScreenMode& expected);

 private:
  std::string displayName_;
  _XDisplay* dpy_ = nullptr;
};

// Waits until the process of that id has ended (a pidfd, so also for a process that is
// not our child); false when the patience ran out first.
bool WaitForProcessGone(long long pid);
// Waits until a guard of that id sleeps in its wait for the deadline (what it holds open is
// then its own: a sanitizer's start-up reads files before); false when the patience ran out.
bool WaitForGuardAsleep(long long pid);

}  // namespace testsupport
