// The win32 backend's own entry points, for the platform and for the backend's tests;
// everything else reaches Windows through platform.h.
#pragma once

#include <memory>

#include "platform/windows_shape.h"
#include "platform/display_system.h"

namespace platform {

// The display services of user32 and gdi32.
std::shared_ptr<DisplaySystem> OpenWin32Display();

// The system calls of the display backend whose arguments Wine does not check, so that a
// test can watch what Windows would be handed: the record given to EnumDisplaySettingsA
// (the system's DEVMODEA, of our DEVMODEA's layout), and each device context taken and
// given back. Every backend goes through the calls set here; the system's own by default.
struct Win32DisplayCalls {
  BOOL (*enumDisplaySettings)(const char* deviceName, DWORD modeIndex, DEVMODEA* record);
  HDC (*getDC)(HWND window);
  int (*releaseDC)(HWND window, HDC dc);
};
// The system's own calls.
Win32DisplayCalls SystemDisplayCalls();
// Sets the calls every backend makes from now on; returns the ones set before.
Win32DisplayCalls SetWin32DisplayCalls(const Win32DisplayCalls& calls);

}  // namespace platform
