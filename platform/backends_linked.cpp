// The backends linked into the program, for the platform table: what korvane, the tests
// and the installed library use. korvane-mode links backend_modules.cpp in their place.
#include "backend_module.h"
#include "platform_internal.h"
#ifdef KORVANE_HAVE_GNOME
#include "gnome/gnome_platform.h"
#endif
#ifdef KORVANE_HAVE_WAYLAND
#include "wayland/wayland_platform.h"
#endif
#ifdef KORVANE_HAVE_X11
#include "x11/x11_platform.h"
#endif

namespace platform {

#ifdef KORVANE_HAVE_X11
const BackendModule* X11Backend(std::string&) {
  static constexpr BackendModule kX11 = {
      kBackendModuleBuild, &OpenX11PlatformOnDisplay,
      static_cast<std::unique_ptr<WindowSystem> (*)(const char*, std::string*)>(&OpenX11WindowSystem), nullptr,
      nullptr, nullptr};
  return &kX11;
}
const BackendModule* X11WindowsBackend(std::string& whyNot) { return X11Backend(whyNot); }
#endif
#ifdef KORVANE_HAVE_GNOME
const BackendModule* GnomeBackend(std::string&) {
  static constexpr BackendModule kGnome = {kBackendModuleBuild, nullptr, nullptr, &OpenGnomeDisplay, nullptr, nullptr};
  return &kGnome;
}
#endif
#ifdef KORVANE_HAVE_WAYLAND
const BackendModule* WaylandBackend(std::string&) {
  static constexpr BackendModule kWayland = {kBackendModuleBuild, nullptr, nullptr, nullptr, &OpenWaylandDisplay,
                                             &OpenKdeWaylandDisplay};
  return &kWayland;
}
#endif

}  // namespace platform
