#include "platform/display.h"

namespace platform {
namespace {

// A machine with no reachable display: nothing captured, no modes, every change fails.
class NoDisplay final : public DisplayBackend {
 public:
  const char* Name() const override { return "none"; }
  LONG DeviceCaps(int) override { return 0; }
  bool EnumMode(DWORD, DEVMODEA&) override { return false; }
  LONG ChangeMode(const DEVMODEA*, DWORD) override { return DISP_CHANGE_FAILED; }
  bool Lost() const override { return false; }
  std::string DisplayName() const override { return {}; }
};

std::shared_ptr<DisplayBackend>& InstalledBackend() {
  static std::shared_ptr<DisplayBackend> backend;
  return backend;
}

// Handles only need to be distinct and non-null; they carry nothing.
DesktopWindowTag* const kDesktopWindow = reinterpret_cast<DesktopWindowTag*>(1);
DeviceContextTag* const kScreenDC = reinterpret_cast<DeviceContextTag*>(1);

}  // namespace

std::shared_ptr<DisplayBackend> MakeNoDisplayBackend() { return std::make_shared<NoDisplay>(); }

DisplayBackend& CurrentDisplayBackend() {
  auto& backend = InstalledBackend();
  if (!backend) {
    backend = OpenX11DisplayBackend(nullptr);
    if (!backend) backend = MakeNoDisplayBackend();
  }
  return *backend;
}

void SetDisplayBackend(std::shared_ptr<DisplayBackend> backend) {
  InstalledBackend() = std::move(backend);
}

HWND GetDesktopWindow() { return kDesktopWindow; }

HDC GetDC(HWND window) { return window == kDesktopWindow ? kScreenDC : nullptr; }

int ReleaseDC(HWND window, HDC dc) { return window == kDesktopWindow && dc == kScreenDC; }

int GetDeviceCaps(HDC dc, int index) {
  if (dc != kScreenDC) return 0;
  return CurrentDisplayBackend().DeviceCaps(index);
}

BOOL EnumDisplaySettingsA(const char* deviceName, DWORD modeIndex, DEVMODEA* devMode) {
  // Only the current display device is known.
  if (deviceName != nullptr || devMode == nullptr) return 0;
  return CurrentDisplayBackend().EnumMode(modeIndex, *devMode) ? 1 : 0;
}

LONG ChangeDisplaySettingsA(DEVMODEA* devMode, DWORD flags) {
  return CurrentDisplayBackend().ChangeMode(devMode, flags);
}

}  // namespace platform
