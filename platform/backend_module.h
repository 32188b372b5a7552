// The backends' openers as the platform table asks for them; not for use above the
// platform.
#pragma once

#include <memory>
#include <string>

#include "platform/platform.h"

namespace platform {

// What a Linux backend gives the table: its openers, null where it has none. The table
// asks for one backend at a time, when its entry is tried: backends_linked.cpp gives
// those linked into the program; backend_modules.cpp, linked into korvane-mode in its
// place, loads each from its own shared module (backend_module.cpp), so that a command
// maps the libraries of the system it uses and no others.
struct BackendModule {
  // A module made by another build is refused: these fields are C++ across the boundary.
  const char* build;
  std::shared_ptr<Platform> (*openX11)(std::string& whyNot, std::string& windowsWhyNot, SwitchKind& failure);
  std::unique_ptr<WindowSystem> (*openX11Windows)(const char* displayName, std::string* error);
  std::shared_ptr<DisplaySystem> (*openGnome)(const std::string& address, std::string& whyNot, SwitchKind* failure);
  std::shared_ptr<DisplaySystem> (*openWayland)(std::string& why);
  std::shared_ptr<DisplaySystem> (*openKde)(std::string& why);
};
#ifndef KORVANE_PLATFORM_BUILD
#define KORVANE_PLATFORM_BUILD "unknown"
#endif
inline constexpr char kBackendModuleBuild[] = "korvane backend module " KORVANE_PLATFORM_BUILD;
// The backend of an entry, or null with one line in whyNot ("x11: ...") when it cannot
// be had; then the entry is passed over as a system that is not here. The loaded one
// also says so, without loading anything, when the environment names no such system.
#ifdef KORVANE_HAVE_X11
const BackendModule* X11Backend(std::string& whyNot);
// The same for the window services, which need a module whatever the environment says.
const BackendModule* X11WindowsBackend(std::string& whyNot);
#endif
#ifdef KORVANE_HAVE_GNOME
const BackendModule* GnomeBackend(std::string& whyNot);
#endif
#ifdef KORVANE_HAVE_WAYLAND
const BackendModule* WaylandBackend(std::string& whyNot);
#endif

}  // namespace platform
