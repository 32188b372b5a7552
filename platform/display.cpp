#include "platform/display.h"

#include <cstdlib>

namespace platform {
namespace {

// A machine with no reachable display: nothing captured, no modes, every change fails.
class NoDisplay final : public DisplayBackend {
 public:
  const char* Name() const override { return "none"; }
  LONG DeviceCaps(int) override { return 0; }
  bool EnumMode(DWORD, DEVMODEA&) override { return false; }
  LONG ChangeMode(const DEVMODEA*, DWORD) override { return DISP_CHANGE_FAILED; }
};

std::shared_ptr<DisplayBackend>& InstalledBackend() {
  static std::shared_ptr<DisplayBackend> backend;
  return backend;
}

// Handles only need to be distinct and non-null; they carry nothing.
DesktopWindowTag* const kDesktopWindow = reinterpret_cast<DesktopWindowTag*>(1);
DeviceContextTag* const kScreenDC = reinterpret_cast<DeviceContextTag*>(1);

}  // namespace

HWND DisplayBackend::DesktopWindow() { return kDesktopWindow; }

HDC DisplayBackend::DesktopDC(HWND window) { return window == kDesktopWindow ? kScreenDC : nullptr; }

int DisplayBackend::ReleaseDesktopDC(HWND window, HDC dc) {
  return window == kDesktopWindow && dc == kScreenDC;
}

LONG DisplayBackend::DeviceCapsOf(HDC dc, int index) { return dc == kScreenDC ? DeviceCaps(index) : 0; }

std::shared_ptr<DisplayBackend> MakeNoDisplayBackend() { return std::make_shared<NoDisplay>(); }

std::shared_ptr<DisplayBackend> OpenSystemDisplayBackend(std::string& whyNot) {
#ifdef _WIN32
  whyNot.clear();
  return OpenWin32DisplayBackend();
#else
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') {
    whyNot = "DISPLAY is not set";
    return nullptr;
  }
  auto backend = OpenX11DisplayBackend(nullptr);
  if (!backend) whyNot = std::string("cannot open X display '") + name + "'";
  return backend;
#endif
}

DisplayBackend& CurrentDisplayBackend() {
  auto& backend = InstalledBackend();
  if (!backend) {
    std::string whyNot;
    backend = OpenSystemDisplayBackend(whyNot);
    if (!backend) backend = MakeNoDisplayBackend();
  }
  return *backend;
}

void SetDisplayBackend(std::shared_ptr<DisplayBackend> backend) {
  InstalledBackend() = std::move(backend);
}

HWND GetDesktopWindow() { return CurrentDisplayBackend().DesktopWindow(); }

HDC GetDC(HWND window) { return CurrentDisplayBackend().DesktopDC(window); }

int ReleaseDC(HWND window, HDC dc) { return CurrentDisplayBackend().ReleaseDesktopDC(window, dc); }

int GetDeviceCaps(HDC dc, int index) { return CurrentDisplayBackend().DeviceCapsOf(dc, index); }

BOOL EnumDisplaySettingsA(const char* deviceName, DWORD modeIndex, DEVMODEA* devMode) {
  // Only the current display device is known.
  if (deviceName != nullptr || devMode == nullptr) return 0;
  return CurrentDisplayBackend().EnumMode(modeIndex, *devMode) ? 1 : 0;
}

LONG ChangeDisplaySettingsA(DEVMODEA* devMode, DWORD flags) {
  return CurrentDisplayBackend().ChangeMode(devMode, flags);
}

}  // namespace platform
