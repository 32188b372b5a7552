// What the platform's folders give one another; not for use above the platform.
#pragma once

#include <memory>
#include <string>

#include "platform/platform.h"

namespace platform {

// The table's open functions, one per backend folder: null, the reasons and the kind on
// failure, as PlatformEntry::open says.
#ifdef _WIN32
std::shared_ptr<Platform> OpenWin32Platform(std::string& whyNot, std::string& windowsWhyNot, SwitchKind& failure);
#endif
#ifdef KORVANE_HAVE_WAYLAND
std::shared_ptr<Platform> OpenWaylandPlatform(std::string& whyNot, std::string& windowsWhyNot, SwitchKind& failure);
#endif
#ifdef KORVANE_HAVE_X11
std::shared_ptr<Platform> OpenX11PlatformOnDisplay(std::string& whyNot, std::string& windowsWhyNot,
                                                   SwitchKind& failure);
#endif
#ifdef KORVANE_HAVE_GNOME
std::shared_ptr<Platform> OpenGnomePlatform(std::string& whyNot, std::string& windowsWhyNot, SwitchKind& failure);
#endif
std::shared_ptr<Platform> OpenNonePlatform(std::string& whyNot, std::string& windowsWhyNot, SwitchKind& failure);

}  // namespace platform
