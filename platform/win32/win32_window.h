// The win32 window services' entry point. Apart from win32_platform.h: that one brings our
// Windows-shaped display names (HWND, HDC, ...), which would hide the system's here.
#pragma once

#include <memory>
#include <string>

#include "platform/window.h"

namespace platform {

// The window services of user32 and gdi32 for this thread; one at a time.
std::unique_ptr<WindowSystem> OpenWin32WindowSystem(std::string* error);

}  // namespace platform
