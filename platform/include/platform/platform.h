// The platform: the display, chosen once at run time from a table of the backends this
// build has (PlatformTable), and the window services, which come with the system and not
// with the display chosen: win32's on Windows, X11's elsewhere (on DISPLAY, which in a
// Wayland or GNOME session is Xwayland).
//
// The table lists, in the order they are tried: win32 on Windows; gnome when the session
// bus has Mutter's DisplayConfig service (whatever WAYLAND_DISPLAY says); wayland on the
// compositor WAYLAND_DISPLAY names, when it offers output management (wlroots's, else
// KDE's); x11 on the X server named by DISPLAY; none last (nothing to read, every switch
// fails, no window can be built). kde (KWin's protocol alone, even where the compositor
// offers wlroots's too) is tried only by name. KORVANE_PLATFORM=NAME forces one entry. A
// test double is used only when a test installs it by name (SetPlatform). Everything above
// this layer asks CurrentPlatform(), or calls the Windows-shaped functions of
// windows_shape.h, and never knows which system answers.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/display_system.h"
#include "platform/window.h"

namespace platform {

class WindowsShapedDisplay;  // windows_shape.h, for those who call the Windows shape

class Platform {
 public:
  Platform();
  virtual ~Platform();
  // The table entry's name ("win32", "gnome", "wayland", "kde", "x11", "none"), or a test
  // double's.
  virtual const char* Name() const = 0;
  // The display: what the screen shows, its modes, switching between them.
  virtual DisplaySystem& Display() = 0;
  // The Windows shape the component calls, over Display() (windows_shape.h's adapter).
  virtual WindowsShapedDisplay& Shape();
  // A new connection to the window services; null and one line in *error when this
  // platform has none.
  virtual std::unique_ptr<WindowSystem> OpenWindows(std::string* error) = 0;

 private:
  std::unique_ptr<WindowsShapedDisplay> shape_;
};

// One entry of the platform table.
struct PlatformEntry {
  // The name KORVANE_PLATFORM takes ("x11").
  const char* name;
  // Opens it; on failure null, one line in whyNot starting with the name ("x11: DISPLAY is
  // not set"), in windowsWhyNot what its window services would say, and in failure the
  // kind: NotSupported (left as it was given) when this system is not here, so that the
  // next entry is tried; TimedOut when its display is there and does not answer, which
  // ends the choice: a display that is there is never worked around.
  std::shared_ptr<Platform> (*open)(std::string& whyNot, std::string& windowsWhyNot, SwitchKind& failure);
  // Tried only when KORVANE_PLATFORM names it, and otherwise not listed among the others.
  bool byNameOnly = false;
};
// The backends this build has, in the order they are tried (those by name only where they
// would be); none is last.
std::span<const PlatformEntry> PlatformTable();

// The platform in use: the one installed, else the table's choice, else none.
Platform& CurrentPlatform();
// Installs a platform for everything that follows (tests, tools); null makes the next
// use choose from the table again.
void SetPlatform(std::shared_ptr<Platform> platform);

// The platform KORVANE_PLATFORM names, else the first entry but none that opens. Null when
// there is none, with whyNot one line per candidate ("x11: DISPLAY is not set"), or the
// known names when KORVANE_PLATFORM names no entry, and *failure (when given) the kind of
// the candidate that ended the choice: TimedOut for a display that is there and does not
// answer, else NotSupported. others, when given, gets one line per entry not in
// use, with why ("none: not tried").
std::shared_ptr<Platform> OpenSystemPlatform(std::string& whyNot, std::vector<std::string>* others = nullptr,
                                             SwitchKind* failure = nullptr);
// No display: the screen reads 0, no modes, every switch fails, and opening windows fails
// with windowsError.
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

#ifdef KORVANE_HAVE_X11
// The x11 platform on a named X display (null: DISPLAY); null, with whyNot as
// OpenSystemPlatform gives it, when the display does not open.
std::shared_ptr<Platform> OpenX11Platform(const char* displayName, std::string& whyNot);
#endif

}  // namespace platform
