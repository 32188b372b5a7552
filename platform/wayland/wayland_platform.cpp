// The wayland platform: the display from the compositor's output management, the windows
// from X11 through Xwayland (DISPLAY) where this build has X11.
#include "wayland_platform.h"

#include "platform/platform.h"
#include "platform_internal.h"
#ifdef KORVANE_HAVE_X11
#include "x11/x11_platform.h"
#endif

namespace platform {
namespace {

class WaylandPlatform final : public Platform {
 public:
  explicit WaylandPlatform(std::shared_ptr<DisplaySystem> display) : display_(std::move(display)) {}
  const char* Name() const override { return "wayland"; }
  DisplaySystem& Display() override { return *display_; }
  std::unique_ptr<WindowSystem> OpenWindows(std::string* error) override {
#ifdef KORVANE_HAVE_X11
    return OpenX11WindowSystem(nullptr, error);
#else
    if (error != nullptr) *error = "wayland: this build has no windows on Wayland (it needs X11 through Xwayland)";
    return nullptr;
#endif
  }

 private:
  std::shared_ptr<DisplaySystem> display_;
};

}  // namespace

std::shared_ptr<Platform> OpenWaylandPlatform(std::string& whyNot, std::string& windowsWhyNot, SwitchKind&) {
  auto display = OpenWaylandDisplay(whyNot);
  if (!display) {
    // The windows would be X11's, whose own entry says why they do not open.
#ifndef KORVANE_HAVE_X11
    windowsWhyNot = whyNot;
#endif
    return nullptr;
  }
  whyNot.clear();
  windowsWhyNot.clear();
  return std::make_shared<WaylandPlatform>(std::move(display));
}

}  // namespace platform
