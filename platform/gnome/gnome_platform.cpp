// The gnome platform: the display from Mutter over D-Bus, the windows from the X server
// that the session offers (Xwayland), since Mutter has no protocol for either that we use.
#include "gnome_platform.h"

#include <cstdlib>

#include "platform/platform.h"
#include "platform_internal.h"
#ifdef KORVANE_HAVE_X11
#include "x11/x11_platform.h"
#endif

namespace platform {
namespace {

class GnomePlatform final : public Platform {
 public:
  explicit GnomePlatform(std::shared_ptr<DisplaySystem> display) : display_(std::move(display)) {}
  const char* Name() const override { return "gnome"; }
  DisplaySystem& Display() override { return *display_; }
  std::unique_ptr<WindowSystem> OpenWindows(std::string* error) override {
#ifdef KORVANE_HAVE_X11
    return OpenX11WindowSystem(nullptr, error);
#else
    if (error != nullptr) *error = "gnome: this build has no window services for a GNOME session";
    return nullptr;
#endif
  }

 private:
  std::shared_ptr<DisplaySystem> display_;
};

}  // namespace

std::shared_ptr<Platform> OpenGnomePlatform(std::string& whyNot, std::string& windowsWhyNot, SwitchKind& failure) {
  // The windows would have come from the next candidate: its reason is the one to give.
  windowsWhyNot.clear();
  auto display = OpenGnomeDisplay("", whyNot, &failure);
  // When Mutter is there and silent no other candidate is tried: no windows either.
  if (!display && failure != SwitchKind::NotSupported) windowsWhyNot = whyNot;
  if (!display) return nullptr;
  whyNot.clear();
  return std::make_shared<GnomePlatform>(std::move(display));
}

}  // namespace platform
