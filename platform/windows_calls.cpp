// The Windows-shaped calls the component makes, answered by the platform in use. Apart
// from the adapter (windows_shape.cpp), which the backends' modules carry without the table.
#include "platform/platform.h"
#include "platform/windows_shape.h"

namespace platform {
namespace {

WindowsShapedDisplay& Current() { return CurrentPlatform().Shape(); }

}  // namespace

HWND GetDesktopWindow() { return Current().DesktopWindow(); }

HDC GetDC(HWND window) { return Current().DesktopDC(window); }

int ReleaseDC(HWND window, HDC dc) { return Current().ReleaseDesktopDC(window, dc); }

int GetDeviceCaps(HDC dc, int index) { return Current().DeviceCapsOf(dc, index); }

BOOL EnumDisplaySettingsA(const char* deviceName, DWORD modeIndex, DEVMODEA* devMode) {
  // Only the current display device is known.
  if (deviceName != nullptr || devMode == nullptr) return 0;
  return Current().EnumMode(modeIndex, *devMode) ? 1 : 0;
}

LONG ChangeDisplaySettingsA(DEVMODEA* devMode, DWORD flags) { return Current().ChangeMode(devMode, flags); }

bool DisplayShowsAMode() { return Current().ShowsAMode(); }

}  // namespace platform
