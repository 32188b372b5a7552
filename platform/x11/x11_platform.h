// The x11 backend's own entry points, for the platform and for the backend's tests and
// benchmarks; everything else reaches X11 through platform.h.
#pragma once

#include <memory>
#include <string>

#include "platform/windows_shape.h"
#include "platform/display_system.h"
#include "platform/window.h"

namespace platform {

namespace x11 {
class Connection;
}

// The display backend on a display name (null: DISPLAY); null when it cannot be opened.
// A server that accepts the connection but does not complete it within
// KORVANE_CONNECT_TIMEOUT seconds (default 5) is given up on, and error, when given, gets
// one line saying so; where no server answers at all, error is left alone.
std::shared_ptr<DisplaySystem> OpenX11Display(const char* displayName, std::string* error = nullptr);
// The same seen through the Windows shape the component uses (windows_shape.h's adapter).
std::shared_ptr<WindowsShapedDisplay> OpenX11WindowsShape(const char* displayName, std::string* error = nullptr);
// The window services on a display name (null: DISPLAY); null and one line in *error
// when they cannot be opened: the timeout's, else CannotOpenX11Display's.
std::unique_ptr<WindowSystem> OpenX11WindowSystem(const char* displayName, std::string* error);
// The display backend and the window services on a connection they share with each other.
std::shared_ptr<DisplaySystem> OpenX11Display(std::shared_ptr<x11::Connection> connection);
std::unique_ptr<WindowSystem> OpenX11WindowSystem(std::shared_ptr<x11::Connection> connection);
// "X11: cannot open display \":7\"", or "(DISPLAY is not set)" in place of the name.
std::string CannotOpenX11Display(const char* displayName);

}  // namespace platform
