// The neutral display mode, a display's capabilities and the result of a switch: one shape
// for every display system, with nothing of any one system's API in it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace platform {

// What a backend keeps of its own about a mode it listed (the RandR mode, the system's own
// Windows record); only the backend that made it reads it, by its own type.
class NativeMode {
 public:
  virtual ~NativeMode() = default;
};

struct DisplayMode {
  // Visible pixels across.
  int width = 0;
  // Visible pixels down.
  int height = 0;
  // Bits per pixel; none where the system has no depth (Wayland).
  std::optional<int> bitsPerPixel;
  // Refresh in millihertz (59.94 Hz is 59940); 0 when unknown, or in a request: any.
  std::uint32_t refreshMilliHz = 0;
  // True for an interlaced mode.
  bool interlaced = false;
  // True for the mode the monitor itself prefers (its native mode), where the system says.
  bool preferred = false;
  // The output or device that lists the mode ("DUMMY0"); empty when the system names none.
  std::string output;
  // The backend's own identity of a listed mode; null in a mode made by hand. Pass listed
  // modes back whole so that each switches to its own mode.
  std::shared_ptr<const NativeMode> native;
};

// How long a switch lasts.
enum class SwitchLasts {
  UntilChangedBack,  // until someone changes the mode again (X11: nothing is stored)
  UntilProgramEnds,  // the system puts the mode back when this program ends
  Stored,            // the system may keep it across restarts
};

struct DisplayCapabilities {
  // A switch can change the colour depth.
  bool changesDepth = false;
  // The system takes modes it did not list.
  bool customModes = false;
  // The system can test a mode without applying it.
  bool testsModes = false;
  // Switches are emulated for this program alone (Xwayland); nobody else sees them.
  bool emulated = false;
  // How long a switch lasts.
  SwitchLasts lasts = SwitchLasts::UntilChangedBack;
};

enum class SwitchKind {
  Done,          // the display now shows the mode asked for, as read back
  Refused,       // the system refused the switch; the display is as it was
  BadMode,       // no such mode on this display
  NeedsRestart,  // the system takes the mode only after a restart
  NotSupported,  // this display cannot switch at all
  Emulated,      // the switch shows for this program alone
  Lost,          // the connection to the display is gone
  TimedOut,      // the system did not answer in time
};

struct SwitchResult {
  // What happened.
  SwitchKind kind = SwitchKind::Done;
  // One English line naming the system ("x11: the server refused ..."); empty when done.
  std::string reason;
  // The system's own code for it where the system has one (win32: what its mode-change
  // call answered), so that the Windows shape passes it on unchanged.
  std::optional<long> systemCode;

  bool Done() const { return kind == SwitchKind::Done; }
};

// The kind's name for messages and tests ("done", "bad mode").
const char* SwitchKindName(SwitchKind kind);
// "until changed back", "until the program ends", "stored".
const char* SwitchLastsName(SwitchLasts lasts);
// A refresh in hertz with two decimals, rounded half up: 59,837 mHz is "59.84". Every
// text that shows a refresh to two decimals goes through it, so that they all agree.
std::string HertzText(std::uint32_t milliHz);
// "800x600", with " 32 bpp" and " @ 59.94 Hz" when known.
std::string DescribeMode(const DisplayMode& mode);

}  // namespace platform
