// Linked into every test program: each starts outside the desktop session of whoever runs
// it, since on a GNOME or Wayland desktop the platform would choose that session's display.
// A test that wants a bus or a compositor starts its own.
#include <cstdlib>
#include <initializer_list>

namespace {

#ifndef _WIN32
const bool kOutsideAnySession = [] {
  for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "WAYLAND_DISPLAY", "WAYLAND_SOCKET"})
    unsetenv(name);
  return true;
}();
#endif

}  // namespace
