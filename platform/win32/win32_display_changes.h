// The system's word that the displays changed, for the win32 display's WaitForChange
// (private to platform/win32).
#pragma once

#include <cstdint>
#include <memory>

#include "platform/display_system.h"

namespace platform::win32 {

// WM_DISPLAYCHANGE and WM_DEVICECHANGE heard on a window of the thread that waits, made on
// first use and never shown. A message-only window would be simpler, but it gets no
// broadcast, and both messages are broadcasts.
class DisplayChanges {
 public:
  DisplayChanges();
  ~DisplayChanges();
  DisplayChanges(const DisplayChanges&) = delete;
  DisplayChanges& operator=(const DisplayChanges&) = delete;

  // As DisplaySystem::WaitForChange: at most timeoutMs (-1: no limit), waking for the
  // window's messages and a stop (HoldSignalsForWatching) alone. NotSupported when the
  // window cannot be made.
  DisplaySystem::Change Wait(std::int64_t timeoutMs);

  struct Window;

 private:
  std::unique_ptr<Window> window_;
  std::uint64_t told_ = 0;
};

}  // namespace platform::win32
