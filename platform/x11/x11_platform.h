// The x11 backend's own entry points, for the platform and for the backend's tests and
// benchmarks; everything else reaches X11 through platform.h.
#pragma once

#include <memory>
#include <string>

#include "platform/display.h"
#include "platform/window.h"

namespace platform {

// The display backend on a display name (null: DISPLAY); null when it cannot be opened.
std::shared_ptr<DisplayBackend> OpenX11DisplayBackend(const char* displayName);
// The window services on a display name (null: DISPLAY); null and CannotOpenX11Display's
// message in *error when it cannot be opened.
std::unique_ptr<WindowSystem> OpenX11WindowSystem(const char* displayName, std::string* error);
// "X11: cannot open display \":7\"", or "(DISPLAY is not set)" in place of the name.
std::string CannotOpenX11Display(const char* displayName);

}  // namespace platform
