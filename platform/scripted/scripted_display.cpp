#include "platform/scripted_display.h"

#include <algorithm>
#include <cstring>

namespace platform {

DEVMODEA MakeDevMode(DWORD width, DWORD height, DWORD bitsPerPixel, DWORD frequency,
                     DWORD displayFlags) {
  DEVMODEA mode;
  std::memset(&mode, 0, sizeof mode);
  std::strncpy(mode.dmDeviceName, "SCRIPTED", CCHDEVICENAME - 1);
  mode.dmSpecVersion = 0x0401;
  mode.dmSize = sizeof(DEVMODEA);
  mode.dmFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT | DM_DISPLAYFLAGS |
                  DM_DISPLAYFREQUENCY;
  mode.dmBitsPerPel = bitsPerPixel;
  mode.dmPelsWidth = width;
  mode.dmPelsHeight = height;
  mode.dmDisplayFlags = displayFlags;
  mode.dmDisplayFrequency = frequency;
  return mode;
}

LONG ScriptedDisplay::DeviceCaps(int index) {
  Call call{Call::Kind::DeviceCaps};
  call.capsIndex = index;
  calls.push_back(call);
  switch (index) {
    case BITSPIXEL: return bitsPerPixel;
    case HORZRES: return width;
    case VERTRES: return height;
    case PLANES: return planes;
    default: return 0;
  }
}

bool ScriptedDisplay::EnumMode(DWORD index, DEVMODEA& mode) {
  Call call{Call::Kind::EnumMode};
  call.modeIndex = index;
  call.record = mode;
  calls.push_back(call);
  if (index >= modes.size()) return false;
  mode = modes[index];
  return true;
}

LONG ScriptedDisplay::ChangeMode(const DEVMODEA* mode, DWORD flags) {
  Call call{Call::Kind::ChangeMode};
  if (mode) call.record = *mode;
  call.flags = flags;
  calls.push_back(call);
  LONG result = DISP_CHANGE_SUCCESSFUL;
  if (!changeResults.empty()) {
    result = changeResults.front();
    changeResults.pop_front();
  }
  if (result == DISP_CHANGE_SUCCESSFUL && mode) {
    bitsPerPixel = static_cast<LONG>(mode->dmBitsPerPel);
    width = static_cast<LONG>(mode->dmPelsWidth);
    height = static_cast<LONG>(mode->dmPelsHeight);
  }
  return result;
}

int ScriptedDisplay::CountCalls(Call::Kind kind) const {
  return static_cast<int>(std::count_if(calls.begin(), calls.end(),
                                        [kind](const Call& c) { return c.kind == kind; }));
}

namespace {

class ScriptedPlatformImpl final : public Platform {
 public:
  explicit ScriptedPlatformImpl(std::shared_ptr<DisplayBackend> display) : display_(std::move(display)) {}
  const char* Name() const override { return "scripted"; }
  DisplayBackend& Display() override { return *display_; }
  std::unique_ptr<WindowSystem> OpenWindows(std::string* error) override {
    if (error) *error = "scripted: no window services";
    return nullptr;
  }

 private:
  std::shared_ptr<DisplayBackend> display_;
};

}  // namespace

std::shared_ptr<Platform> ScriptedPlatform(std::shared_ptr<DisplayBackend> display) {
  return std::make_shared<ScriptedPlatformImpl>(std::move(display));
}

}  // namespace platform
