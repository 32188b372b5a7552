// The Windows-shaped display calls, answered by the current platform's display.
#include "platform/display.h"

#include "platform/platform.h"

namespace platform {
namespace {

// Handles only need to be distinct and non-null; they carry nothing.
DesktopWindowTag* const kDesktopWindow = reinterpret_cast<DesktopWindowTag*>(1);
DeviceContextTag* const kScreenDC = reinterpret_cast<DeviceContextTag*>(1);

DisplayBackend& Current() { return CurrentPlatform().Display(); }

}  // namespace

HWND DisplayBackend::DesktopWindow() { return kDesktopWindow; }

HDC DisplayBackend::DesktopDC(HWND window) { return window == kDesktopWindow ? kScreenDC : nullptr; }

int DisplayBackend::ReleaseDesktopDC(HWND window, HDC dc) {
  return window == kDesktopWindow && dc == kScreenDC;
}

LONG DisplayBackend::DeviceCapsOf(HDC dc, int index) { return dc == kScreenDC ? DeviceCaps(index) : 0; }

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
