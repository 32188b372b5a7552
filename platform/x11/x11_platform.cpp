// The x11 platform: the display backend and the window services on one X display.
#include "x11_platform.h"

#include <unistd.h>

#include <cstdlib>

#include "platform/platform.h"
#include "platform_internal.h"

namespace platform {
namespace {

// Display and windows each keep a connection of their own, to the same display name.
class X11Platform final : public Platform {
 public:
  X11Platform(std::string displayName, std::shared_ptr<DisplayBackend> display)
      : displayName_(std::move(displayName)), display_(std::move(display)) {}
  const char* Name() const override { return "x11"; }
  DisplayBackend& Display() override { return *display_; }
  std::unique_ptr<WindowSystem> OpenWindows(std::string* error) override {
    return OpenX11WindowSystem(displayName_.c_str(), error);
  }

 private:
  std::string displayName_;
  std::shared_ptr<DisplayBackend> display_;
};

// The display opens first: when it does not, nothing of the platform is left open.
std::shared_ptr<Platform> Open(const char* displayName, std::string& whyNot, std::string& windowsWhyNot) {
  const char* name = displayName ? displayName : std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') {
    whyNot = "DISPLAY is not set";
    windowsWhyNot = CannotOpenX11Display(name);
    return nullptr;
  }
  std::string error;  // set when a server took the connection and never answered
  auto display = OpenX11DisplayBackend(name, &error);
  if (!display) {
    whyNot = error.empty() ? std::string("cannot open X display '") + name + "'" : error;
    windowsWhyNot = error.empty() ? CannotOpenX11Display(name) : error;
    return nullptr;
  }
  whyNot.clear();
  windowsWhyNot.clear();
  return std::make_shared<X11Platform>(name, std::move(display));
}

}  // namespace

std::shared_ptr<Platform> OpenX11Platform(const char* displayName, std::string& whyNot) {
  std::string windowsWhyNot;
  return Open(displayName, whyNot, windowsWhyNot);
}

std::shared_ptr<Platform> OpenOwnSystemPlatform(std::string& whyNot, std::string& windowsWhyNot) {
  return Open(nullptr, whyNot, windowsWhyNot);
}

// RESOURCE_NAME first: X11 programs let the user name their resources so.
std::string ProgramName() {
  if (const char* name = std::getenv("RESOURCE_NAME"); name && *name) return name;
  char path[4096] = {};
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length > 0) {
    std::string full(path, static_cast<std::size_t>(length));
    return full.substr(full.find_last_of('/') + 1);
  }
  return "korvane";
}

std::optional<std::span<const std::uint8_t>> FindProgramResource(std::string_view) { return std::nullopt; }

}  // namespace platform
