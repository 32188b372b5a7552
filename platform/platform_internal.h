// What the platform's folders give one another; not for use above the platform.
#pragma once

#include <memory>
#include <string>

#include "platform/platform.h"

namespace platform {

// The system's own platform: win32/win32_platform.cpp or x11/x11_platform.cpp.
std::shared_ptr<Platform> OpenOwnSystemPlatform(std::string& whyNot);
// Why this system's window services cannot be opened when its display did not open, as
// its window services say it ("X11: cannot open display (DISPLAY is not set)").
std::string SystemWindowsUnavailable();

}  // namespace platform
