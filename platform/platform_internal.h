// What the platform's folders give one another; not for use above the platform.
#pragma once

#include <memory>
#include <string>

#include "platform/platform.h"

namespace platform {

// The table's openers of the systems that bring their own windows (win32, x11 on one
// connection for both, none): null, the reasons and the kind on failure, as
// PlatformEntry::open says. The displays that bring none (gnome, wayland, kde) open
// through their own folder's header and get the build's windows in the table.
#ifdef _WIN32
std::shared_ptr<Platform> OpenWin32Platform(std::string& whyNot, std::string& windowsWhyNot, SwitchKind& failure);
#endif
#ifdef KORVANE_HAVE_X11
std::shared_ptr<Platform> OpenX11PlatformOnDisplay(std::string& whyNot, std::string& windowsWhyNot,
                                                   SwitchKind& failure);
#endif
std::shared_ptr<Platform> OpenNonePlatform(std::string& whyNot, std::string& windowsWhyNot, SwitchKind& failure);

}  // namespace platform
