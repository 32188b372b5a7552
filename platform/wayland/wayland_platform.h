// The wayland backend's own entry points, for the platform table and the backend's tests;
// everything else reaches it through platform.h.
#pragma once

#include <memory>
#include <string>

#include "platform/display_system.h"

namespace platform {

// The display of the compositor WAYLAND_DISPLAY (or WAYLAND_SOCKET) names: through the
// wlroots output management, else KWin's (kde_output_management_v2) where the compositor
// offers only that; null, with one line in why ("wayland: ..."), when none is named,
// nothing answers, or the compositor offers no output management known here.
std::shared_ptr<DisplaySystem> OpenWaylandDisplay(std::string& why);
// The same compositor's display through KWin's protocol alone, even where the wlroots one
// is offered too; null, with one line in why ("kde: ..."), where it is not offered.
std::shared_ptr<DisplaySystem> OpenKdeWaylandDisplay(std::string& why);

}  // namespace platform
