// The backends as shared modules, loaded when the table tries their entry: korvane-mode
// links this in place of backends_linked.cpp, so that --version, help and a command on
// one system map no other system's libraries (X11 and XCB, libwayland, sd-bus and what
// libsystemd brings). The modules sit in KORVANE_MODULE_DIR, relative to the program's
// own folder: so in the build tree and wherever the installed tree is put.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "backend_module.h"

namespace platform {
namespace {

std::string ModuleFolder() {
  std::string program(4096, '\0');
  const ssize_t length = readlink("/proc/self/exe", program.data(), program.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= program.size()) return KORVANE_MODULE_DIR;
  program.resize(static_cast<std::size_t>(length));
  return program.substr(0, program.rfind('/') + 1) + KORVANE_MODULE_DIR;
}

struct Loaded {
  const BackendModule* module = nullptr;
  std::string whyNot;  // when it did not load
};

// Loaded once and kept: what it opened may live as long as the program.
Loaded Load(const char* entry, const char* file) {
  Loaded loaded;
  const std::string path = ModuleFolder() + "/" + file;
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* error = dlerror();
    loaded.whyNot = std::string(entry) + ": cannot load its module: " + (error != nullptr ? error : path);
    return loaded;
  }
  const auto* module = static_cast<const BackendModule*>(dlsym(handle, "korvane_backend_module"));
  if (module == nullptr || std::string(module->build) != kBackendModuleBuild) {
    loaded.whyNot = std::string(entry) + ": the module " + path + " is not of this build";
    dlclose(handle);
    return loaded;
  }
  loaded.module = module;
  return loaded;
}

const BackendModule* Give(const Loaded& loaded, std::string& whyNot) {
  if (loaded.module == nullptr) whyNot = loaded.whyNot;
  return loaded.module;
}

bool Set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

}  // namespace

// The checks below stand before the load for the cheapest case, an environment that names
// no such system: each says what the backend itself says then.
#ifdef KORVANE_HAVE_X11
const BackendModule* X11WindowsBackend(std::string& whyNot) {
  static const Loaded x11 = Load("x11", "korvane-x11.so");
  return Give(x11, whyNot);
}
const BackendModule* X11Backend(std::string& whyNot) {
  if (!Set("DISPLAY")) {
    whyNot = "x11: DISPLAY is not set";
    return nullptr;
  }
  return X11WindowsBackend(whyNot);
}
#endif
#ifdef KORVANE_HAVE_GNOME
const BackendModule* GnomeBackend(std::string& whyNot) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!Set("DBUS_SESSION_BUS_ADDRESS") &&
      (runtime == nullptr || *runtime == '\0' || access((std::string(runtime) + "/bus").c_str(), F_OK) != 0)) {
    whyNot = "gnome: no session bus (DBUS_SESSION_BUS_ADDRESS is not set)";
    return nullptr;
  }
  static const Loaded gnome = Load("gnome", "korvane-gnome.so");
  return Give(gnome, whyNot);
}
#endif
#ifdef KORVANE_HAVE_WAYLAND
const BackendModule* WaylandBackend(std::string& whyNot) {
  if (!Set("WAYLAND_SOCKET") && !Set("WAYLAND_DISPLAY")) {
    whyNot = "wayland: WAYLAND_DISPLAY is not set";
    return nullptr;
  }
  static const Loaded wayland = Load("wayland", "korvane-wayland.so");
  return Give(wayland, whyNot);
}
#endif

}  // namespace platform
