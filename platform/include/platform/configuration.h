// The whole configuration of a display: every output with its mode, place, scale,
// transform, whether it is on, primary or a mirror of another, and what the system lets
// a program change of it. One shape for every system; a backend reads its system into it
// and applies one whole, and the policy above (layout_policy.h) does the rest.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/display_mode.h"

namespace platform {

// How an output turns and mirrors its picture, in wl_output's order (counter-clockwise
// turns; flipped: mirrored about the vertical axis, then turned).
enum class Transform {
  Normal,
  Rotate90,
  Rotate180,
  Rotate270,
  Flipped,
  Flipped90,
  Flipped180,
  Flipped270,
};

// "normal", "90", "180", "270", "flipped", "flipped-90", "flipped-180", "flipped-270": the
// names the command line takes and JSON shows.
const char* TransformName(Transform transform);
// The transform of such a name; none for any other text.
std::optional<Transform> TransformNamed(const std::string& name);
// True for a quarter turn either way: the output shows its mode's height across.
bool Sideways(Transform transform);
// True for the flipped ones.
bool Reflected(Transform transform);

// One output (monitor, connector, Wayland head) of a display, as the system names it, and
// the part of the configuration it carries.
struct OutputInfo {
  // The system's name for it ("DUMMY0", "\\\\.\\DISPLAY1", "HEADLESS-1").
  std::string name;
  // The monitor's maker, model and serial as the system or the monitor's EDID gives them;
  // empty when unknown.
  std::string make;
  std::string model;
  std::string serial;
  // A monitor is attached (X11: connected); true where the system does not say.
  bool connected = true;
  // The output shows a picture (X11: has a CRTC; Wayland: the head is enabled).
  bool enabled = false;
  // The output the system calls primary; a backend with no such notion marks the one it
  // works on by default.
  bool primary = false;
  // Top-left corner in the desktop's coordinates (logical pixels where the system lays
  // outputs out by scale, LayoutCapabilities::logicalPlaces).
  int x = 0;
  int y = 0;
  // The mode it shows now; none when it shows none. In a configuration to apply: the mode
  // to show, a listed one (with its native) or one made by hand.
  std::optional<DisplayMode> mode;
  // How many physical pixels make one logical pixel; 1 where the system has no scale.
  double scale = 1.0;
  Transform transform = Transform::Normal;
  // The output whose picture this one shows too (X11: same place and mode; GNOME: the same
  // logical monitor); empty when it shows its own.
  std::string mirrorOf;
};

// What a backend keeps of its own about the reading a configuration came from (a wlroots
// serial, Mutter's serial, the RandR configuration time), so that an apply can tell that
// the system moved since; only the backend that made it reads it, by its own type.
class NativeConfiguration {
 public:
  virtual ~NativeConfiguration() = default;
};

// Every output of a display, in the system's order.
struct Configuration {
  std::vector<OutputInfo> outputs;
  std::shared_ptr<const NativeConfiguration> native;
};

// What of a configuration the system lets a program change; a field it cannot change is a
// "not supported" with the reason, never a silent no-op.
struct LayoutCapabilities {
  bool modes = false;        // an output's mode (true wherever switching works)
  bool positions = false;    // x, y
  bool scale = false;        // scale
  bool rotation = false;     // the quarter turns
  bool reflection = false;   // the flipped transforms
  bool onOff = false;        // enabled
  bool primary = false;      // primary
  bool mirror = false;       // mirrorOf
  bool tests = false;        // a configuration can be tested without applying it
  bool oneStep = true;       // applied in one step; false: output by output
  bool logicalPlaces = false;  // places are in logical pixels (a mode's size over its scale)
  // Places left of or above 0,0 are taken as they are (Wayland compositors); else the
  // policy moves a layout that reaches there whole, to start at 0,0, as xrandr does.
  bool negativePlaces = false;
  // The desktop's origin is the primary's top-left corner (Windows): a place asked for the
  // primary moves every output by as much, so places read back relative to the primary.
  bool originAtPrimary = false;
};

// Applying for real, or asking whether the system would take it. Reapply is a way back:
// applied even where the display seems to show it already, since a system may answer from
// what this process last saw (Wine does) while another process changed it since.
enum class ApplyHow { Apply, Test, Reapply };

}  // namespace platform
