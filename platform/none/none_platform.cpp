// The none platform: a machine with no reachable display.
#include "platform/platform.h"
#include "platform_internal.h"

namespace platform {
namespace {

// Nothing captured, no modes, every switch fails.
class NoDisplay final : public DisplaySystem {
 public:
  const char* Name() const override { return "none"; }
  std::string Description() const override { return "none: no display"; }
  DisplayCapabilities Capabilities() const override { return {}; }
  Size ScreenSize() override { return {}; }
  int BitsPerPixel() override { return 0; }
  int Planes() override { return 0; }
  std::optional<DisplayMode> Current() override { return std::nullopt; }
  std::vector<DisplayMode> Modes() override { return {}; }
  SwitchResult Switch(const DisplayMode&) override { return Nothing(); }
  Opening OpeningMode() override { return {std::nullopt, Nothing()}; }
  // No display, no outputs: every name is unknown.
  std::vector<OutputInfo> Outputs() override { return {}; }
  // Fails for whatever name it is given, the empty one included, and fills whyNot with the name
  // quoted as received.
  bool SelectOutput(const std::string& name, std::string& whyNot) override {
    whyNot = "none: there is no display, so no output named '" + name + "'";
    return false;
  }
  // There was no connection to lose. A caller that checks this after a read, as ApplyKeptLayout
  // does, therefore goes on instead of reporting a display that went away.
  bool Lost() const override { return false; }
  std::string DisplayName() const override { return {}; }

 private:
  static SwitchResult Nothing() { return {SwitchKind::NotSupported, "none: there is no display to switch"}; }
};

class NonePlatform final : public Platform {
 public:
  explicit NonePlatform(std::string windowsError) : windowsError_(std::move(windowsError)) {}
  const char* Name() const override { return "none"; }
  DisplaySystem& Display() override { return display_; }
  // Fails with the reason stored at construction. error may be null, and then the null return is
  // the only sign.
  std::unique_ptr<WindowSystem> OpenWindows(std::string* error) override {
    if (error) *error = windowsError_;
    return nullptr;
  }

 private:
  // Held by value, so the reference from Display() is valid only as long as this platform lives.
  NoDisplay display_;
  std::string windowsError_;
};

}  // namespace

std::shared_ptr<Platform> MakeNonePlatform(std::string windowsError) {
  return std::make_shared<NonePlatform>(std::move(windowsError));
}

// Cannot refuse, so it clears both reasons and leaves the failure kind as the caller set it.
// Choose comes here only when no earlier candidate left a windows reason; otherwise it passes that
// reason to MakeNonePlatform itself.
std::shared_ptr<Platform> OpenNonePlatform(std::string& whyNot, std::string& windowsWhyNot, SwitchKind&) {
  whyNot.clear();
  windowsWhyNot.clear();
  return MakeNonePlatform();
}

}  // namespace platform
