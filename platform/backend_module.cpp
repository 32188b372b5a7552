// One backend as a shared module, which backend_modules.cpp loads when the table tries
// its entry: built once per backend, with KORVANE_MODULE_X11, _GNOME or _WAYLAND. The
// module carries its own copy of the platform's shared parts and shows nothing but the
// table below.
#include "backend_module.h"
#include "platform_internal.h"
#if defined(KORVANE_MODULE_X11)
#include "x11/x11_platform.h"
#elif defined(KORVANE_MODULE_GNOME)
#include "gnome/gnome_platform.h"
#elif defined(KORVANE_MODULE_WAYLAND)
#include "wayland/wayland_platform.h"
#endif

extern "C" __attribute__((visibility("default"))) const platform::BackendModule korvane_backend_module = {
    platform::kBackendModuleBuild,
#if defined(KORVANE_MODULE_X11)
    &platform::OpenX11PlatformOnDisplay,
    static_cast<std::unique_ptr<platform::WindowSystem> (*)(const char*, std::string*)>(&platform::OpenX11WindowSystem),
    nullptr, nullptr, nullptr,
#elif defined(KORVANE_MODULE_GNOME)
    nullptr, nullptr, &platform::OpenGnomeDisplay, nullptr, nullptr,
#elif defined(KORVANE_MODULE_WAYLAND)
    nullptr, nullptr, nullptr, &platform::OpenWaylandDisplay, &platform::OpenKdeWaylandDisplay,
#endif
};
