// The win32 backend's own entry points, for the platform and for the backend's tests;
// everything else reaches Windows through platform.h.
#pragma once

#include <memory>

#include "platform/display_system.h"

namespace platform {

// The display services of user32 and gdi32.
std::shared_ptr<DisplaySystem> OpenWin32Display();

}  // namespace platform
