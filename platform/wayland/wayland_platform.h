// The wayland backend's own entry points, for the platform table and the backend's tests;
// everything else reaches it through platform.h.
#pragma once

#include <memory>
#include <string>

#include "platform/display_system.h"

namespace platform {

// The display of the compositor WAYLAND_DISPLAY (or WAYLAND_SOCKET) names, through the
// wlroots output management; null, with one line in why ("wayland: ..."), when none is
// named, nothing answers, or the compositor offers no output management known here.
std::shared_ptr<DisplaySystem> OpenWaylandDisplay(std::string& why);

}  // namespace platform
