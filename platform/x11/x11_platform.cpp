// The x11 platform: the display backend and the window services on one X display.
#include "x11_platform.h"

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
  X11Platform(std::shared_ptr<x11::Connection> connection, std::shared_ptr<DisplaySystem> display)
      : connection_(std::move(connection)), display_(std::move(display)) {}
  const char* Name() const override { return "x11"; }
  DisplaySystem& Display() override { return *display_; }
  std::unique_ptr<WindowSystem> OpenWindows(std::string* error) override {
    if (connection_->Lost()) {
      if (error != nullptr) *error = connection_->WhyLost();
      return nullptr;
    }
    return OpenX11WindowSystem(connection_);
  }

 private:
  std::shared_ptr<x11::Connection> connection_;
  std::shared_ptr<DisplaySystem> display_;
};

// The display opens first: when it does not, nothing of the platform is left open.
std::shared_ptr<Platform> Open(const char* displayName, std::string& whyNot, std::string& windowsWhyNot,
                               SwitchKind& failure) {
  const char* name = displayName ? displayName : std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') {
    whyNot = "x11: DISPLAY is not set";
    windowsWhyNot = CannotOpenX11Display(name);
    return nullptr;
  }
  std::string error;  // set when a server took the connection and never answered
  std::shared_ptr<x11::Connection> connection = x11::Connection::Open(name, &error);
  if (!connection) {
    // Every reason names its system as the table does ("x11: ..."); the timeout's comes
    // from the connection as the window services say it ("X11: ...").
    const bool timedOut = error.rfind("X11: ", 0) == 0;
    whyNot = error.empty() ? std::string("x11: cannot open X display '") + name + "'"
                           : "x11: " + error.substr(timedOut ? 5 : 0);
    windowsWhyNot = error.empty() ? CannotOpenX11Display(name) : error;
    // A server that took the connection and never answered is there, and timed out; one
    // whose connection broke while opening is no display opened.
    if (timedOut) failure = SwitchKind::TimedOut;
    return nullptr;
  }
  whyNot.clear();
  windowsWhyNot.clear();
  auto display = OpenX11Display(connection);
  return std::make_shared<X11Platform>(std::move(connection), std::move(display));
}

}  // namespace

std::shared_ptr<Platform> OpenX11Platform(const char* displayName, std::string& whyNot) {
  std::string windowsWhyNot;
  SwitchKind failure = SwitchKind::NotSupported;
  return Open(displayName, whyNot, windowsWhyNot, failure);
}

std::shared_ptr<Platform> OpenX11PlatformOnDisplay(std::string& whyNot, std::string& windowsWhyNot,
                                                   SwitchKind& failure) {
  return Open(nullptr, whyNot, windowsWhyNot, failure);
}

}  // namespace platform
