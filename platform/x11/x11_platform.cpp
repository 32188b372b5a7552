// The x11 platform: the display backend and the window services on one X display.
#include "x11_platform.h"

#include <unistd.h>

#include <cstdlib>

#include "platform/platform.h"
#include "platform_internal.h"
#include "x11_connection.h"

namespace platform {
namespace {

// Display and windows share one connection: each connection's opening costs several waits
// for the server that Xlib makes itself.
class X11Platform final : public Platform {
 public:
  X11Platform(std::shared_ptr<x11::Connection> connection, std::shared_ptr<DisplayBackend> display)
      : connection_(std::move(connection)), display_(std::move(display)) {}
  const char* Name() const override { return "x11"; }
  DisplayBackend& Display() override { return *display_; }
  std::unique_ptr<WindowSystem> OpenWindows(std::string* error) override {
    if (connection_->Lost()) {
      if (error != nullptr) *error = connection_->WhyLost();
      return nullptr;
    }
    return OpenX11WindowSystem(connection_);
  }

 private:
  std::shared_ptr<x11::Connection> connection_;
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
  std::shared_ptr<x11::Connection> connection = x11::Connection::Open(name, &error);
  if (!connection) {
    whyNot = error.empty() ? std::string("cannot open X display '") + name + "'" : error;
    windowsWhyNot = error.empty() ? CannotOpenX11Display(name) : error;
    return nullptr;
  }
  whyNot.clear();
  windowsWhyNot.clear();
  auto display = OpenX11DisplayBackend(connection);
  return std::make_shared<X11Platform>(std::move(connection), std::move(display));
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
