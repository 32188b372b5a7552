// The none platform: a machine with no reachable display.
#include "platform/platform.h"

namespace platform {
namespace {

// Nothing captured, no modes, every change fails.
class NoDisplay final : public DisplayBackend {
 public:
  const char* Name() const override { return "none"; }
  LONG DeviceCaps(int) override { return 0; }
  bool EnumMode(DWORD, DEVMODEA&) override { return false; }
  LONG ChangeMode(const DEVMODEA*, DWORD) override { return DISP_CHANGE_FAILED; }
  bool Lost() const override { return false; }
  std::string DisplayName() const override { return {}; }
};

class NonePlatform final : public Platform {
 public:
  explicit NonePlatform(std::string windowsError) : windowsError_(std::move(windowsError)) {}
  const char* Name() const override { return "none"; }
  DisplayBackend& Display() override { return display_; }
  std::unique_ptr<WindowSystem> OpenWindows(std::string* error) override {
    if (error) *error = windowsError_;
    return nullptr;
  }

 private:
  NoDisplay display_;
  std::string windowsError_;
};

}  // namespace

std::shared_ptr<Platform> MakeNonePlatform(std::string windowsError) {
  return std::make_shared<NonePlatform>(std::move(windowsError));
}

}  // namespace platform
