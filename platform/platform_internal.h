// What the platform's folders give one another; not for use above the platform.
#pragma once

#include <memory>
#include <string>

#include "platform/platform.h"

namespace platform {

// The system's own platform (win32/win32_platform.cpp or x11/x11_platform.cpp). When there
// is none: null, whyNot as OpenSystemPlatform gives it, and windowsWhyNot as the system's
// window services would say it ("X11: cannot open display (DISPLAY is not set)").
std::shared_ptr<Platform> OpenOwnSystemPlatform(std::string& whyNot, std::string& windowsWhyNot);

}  // namespace platform
