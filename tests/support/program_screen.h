// The program's view of one X display for the tests of its windows: the x11 platform on
// that display installed, the application reset with its window services open, and an
// observer of the display from another client; all put back when it ends.
#pragma once

#include <memory>
#include <string>

#include "x_observer.h"

namespace testsupport {

class ProgramScreen {
 public:
  // Opens it on display; records a fatal failure, with why, when something does not open.
  static std::unique_ptr<ProgramScreen> Open(const std::string& display);
  // The platform chosen again on next use, the application reset, the observer closed.
  ~ProgramScreen();
  ProgramScreen(const ProgramScreen&) = delete;
  ProgramScreen& operator=(const ProgramScreen&) = delete;

  // The observer: another client of the same display.
  XObserver& Watcher() { return *watcher_; }

 private:
  ProgramScreen() = default;
  std::unique_ptr<XObserver> watcher_;
};

}  // namespace testsupport
