// What the platform's folders give one another; not for use above the platform.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/platform.h"

namespace platform {

// The table's openers of the systems that bring their own windows (win32, x11 on one
// connection for both, none): null, the reasons and the kind on failure, as
// PlatformEntry::open says. The displays that bring none (gnome, wayland, kde) open
// through their own folder's header and get the build's windows in the table.
#ifdef _WIN32
std::shared_ptr<Platform> OpenWin32Platform(std::string& whyNot, std::string& windowsWhyNot, SwitchKind& failure);
#endif
#ifdef KORVANE_HAVE_X11
std::shared_ptr<Platform> OpenX11PlatformOnDisplay(std::string& whyNot, std::string& windowsWhyNot,
                                                   SwitchKind& failure);
#endif
// The width in columns the terminal on the standard streams says it has; 0 when none says.
// ConsoleColumns (console.h) asks COLUMNS first.
int TerminalColumns();

std::shared_ptr<Platform> OpenNonePlatform(std::string& whyNot, std::string& windowsWhyNot, SwitchKind& failure);

#ifdef _WIN32
// The event a stop sets once HoldSignalsForWatching was called (a HANDLE); null before:
// the wait a display's WaitForChange makes wakes for it too.
void* WatchStopEvent();
#endif

#ifndef _WIN32
// Waits until descriptor has something to read, timeoutMs passes (-1: no limit) or, once
// HoldSignalsForWatching was called, a stop signal comes: the wait a display's
// WaitForChange makes on its connection, which wakes for nothing else.
enum class Readiness { Readable, TimedOut, Stopped, Failed };
Readiness WaitReadable(int descriptor, std::int64_t timeoutMs);
#endif

// The end of a wait for changes of timeoutMs (-1: no limit) from now, which the wait's
// turns share: what is left, in milliseconds rounded up so that a wait never ends before
// its time (-1: no limit).
class WaitDeadline {
 public:
  explicit WaitDeadline(std::int64_t timeoutMs)
      : unlimited_(timeoutMs < 0),
        end_(std::chrono::steady_clock::now() + std::chrono::milliseconds(unlimited_ ? 0 : timeoutMs)) {}
  std::int64_t LeftMs() const {
    if (unlimited_) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end_ - std::chrono::steady_clock::now()).count();
    return left > 0 ? left : 0;
  }

 private:
  bool unlimited_;
  std::chrono::steady_clock::time_point end_;
};

}  // namespace platform
