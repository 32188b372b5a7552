// The win32 platform: the system's display services; window services come later.
#include "win32_platform.h"

#include "platform/platform.h"
#include "platform_internal.h"

namespace platform {
namespace {

class Win32Platform final : public Platform {
 public:
  const char* Name() const override { return "win32"; }
  DisplayBackend& Display() override { return *display_; }
  std::unique_ptr<WindowSystem> OpenWindows(std::string* error) override {
    if (error) *error = "Win32: no window services yet";
    return nullptr;
  }

 private:
  std::shared_ptr<DisplayBackend> display_ = OpenWin32DisplayBackend();
};

}  // namespace

// Windows always has its desktop.
std::shared_ptr<Platform> OpenOwnSystemPlatform(std::string& whyNot, std::string& windowsWhyNot) {
  whyNot.clear();
  windowsWhyNot.clear();
  return std::make_shared<Win32Platform>();
}

}  // namespace platform
