// The platform: one system's display services and window services, chosen together, once.
//
// The short list, tried in order on first use: win32 on Windows; x11 on the X server
// named by DISPLAY when it opens; none otherwise (nothing to read, every change fails, no
// window can be built). A test double is used only when a test installs it by name
// (SetPlatform). Everything above this layer asks CurrentPlatform(), or calls the
// Windows-shaped functions of display.h, and never knows which system answers.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/display.h"
#include "platform/window.h"

namespace platform {

class Platform {
 public:
  virtual ~Platform() = default;
  // "win32", "x11", "none", or a test double's name.
  virtual const char* Name() const = 0;
  // The display: what the screen shows, the driver's modes, switching between them.
  virtual DisplayBackend& Display() = 0;
  // A new connection to the window services; null and one line in *error when this
  // platform has none.
  virtual std::unique_ptr<WindowSystem> OpenWindows(std::string* error) = 0;
};

// The platform in use: the one installed, else the first of the short list that opens.
Platform& CurrentPlatform();
// Installs a platform for everything that follows (tests, tools); null makes the next
// use choose from the list again.
void SetPlatform(std::shared_ptr<Platform> platform);

// The system's own platform (win32, or x11 on DISPLAY); null and one line saying why in
// whyNot ("DISPLAY is not set", "cannot open X display ':7'") when there is none.
std::shared_ptr<Platform> OpenSystemPlatform(std::string& whyNot);
// No display: the screen reads 0, no modes, every change DISP_CHANGE_FAILED, and opening
// windows fails with windowsError.
std::shared_ptr<Platform> MakeNonePlatform(std::string windowsError = "no display");
// How long a new connection to the display may take before the program gives up, from
// KORVANE_CONNECT_TIMEOUT: a number of seconds from kMinConnectSeconds to kMaxConnectSeconds,
// kDefaultConnectSeconds when unset or empty. Anything else gives nullopt and, in whyNot,
// one line naming the variable: the programs end with a usage error.
constexpr double kMinConnectSeconds = 0.001;
constexpr double kMaxConnectSeconds = 3600;
constexpr double kDefaultConnectSeconds = 5;
std::optional<double> ConnectTimeoutSeconds(std::string* whyNot = nullptr);
// The running program's file name without its folder ("korvane", "korvane.exe").
std::string ProgramName();
// A data resource that the system keeps in the executable itself (Windows: RCDATA, looked
// up by name without regard to letter case); the bytes live as long as the program.
// Nullopt where the system has none (X11: the class library registers its own).
std::optional<std::span<const std::uint8_t>> FindProgramResource(std::string_view name);

#ifndef _WIN32
// The x11 platform on a named X display (null: DISPLAY); null, with whyNot as
// OpenSystemPlatform gives it, when the display does not open.
std::shared_ptr<Platform> OpenX11Platform(const char* displayName, std::string& whyNot);
#endif

}  // namespace platform
