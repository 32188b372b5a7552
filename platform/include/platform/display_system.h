// The interface every display backend implements (win32, gnome, wayland, kde, x11, none,
// and the scripted test double): what the screen shows, the modes it offers, and
// switching between them. Backends return results and never print; each reason names its
// system.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/configuration.h"
#include "platform/display_mode.h"

namespace platform {

class DisplaySystem {
 public:
  virtual ~DisplaySystem() = default;

  // Short name for messages ("win32", "gnome", "wayland", "kde", "x11", "none", "scripted");
  // the platform table's entries bear the same names.
  virtual const char* Name() const = 0;
  // What was opened, for people ("x11 on :7, RandR 1.6").
  virtual std::string Description() const = 0;
  // What this display can do.
  virtual DisplayCapabilities Capabilities() const = 0;

  struct Size {
    int width = 0;   // pixels across; 0 when unknown
    int height = 0;  // pixels down; 0 when unknown
  };
  // The size of the picture the screen shows now (the capture needs it even with no mode).
  virtual Size ScreenSize() = 0;
  // Bits per pixel of the screen's picture (the capture and the picture's depth); 0 when unknown.
  virtual int BitsPerPixel() = 0;
  // Colour planes of the screen's picture; 0 when unknown.
  virtual int Planes() = 0;

  // False when the display is switched off (an X output without a CRTC): its screen still
  // has a size but shows none of the listed modes. Answers from the last reading, which
  // the capture has just made.
  virtual bool ShowsAMode() { return true; }
  // The mode the display shows now; none when it shows none or cannot be read.
  virtual std::optional<DisplayMode> Current() = 0;
  // Every mode the display offers, in the system's order, duplicates kept; read afresh.
  virtual std::vector<DisplayMode> Modes() = 0;
  // Switches to a mode (a listed one, or one made by hand: width, height, depth, refresh
  // or 0 for any); done only once the display is read back showing it.
  virtual SwitchResult Switch(const DisplayMode& mode) = 0;
  // Switches back to the mode the output in use showed when the backend first read it. By
  // default GoBackTo (display_policy.h) the mode OpeningMode gives.
  virtual SwitchResult Restore();

  // The mode the output in use showed at the backend's first reading of it; else none,
  // and in whyNot what Restore answers (the connection lost, no switching here, no mode
  // shown then).
  struct Opening {
    std::optional<DisplayMode> mode;
    SwitchResult whyNot;
  };
  // By default none: Restore is not supported.
  virtual Opening OpeningMode();

  // Makes a mode of this size and refresh (millihertz; 0: the system's choice), switches
  // to it, and reads back as Switch does. Not supported unless the capabilities say
  // customModes.
  virtual SwitchResult SwitchCustom(int width, int height, std::uint32_t refreshMilliHz);
  // Asks the system whether it would take the mode, switching nothing. Not supported
  // unless the capabilities say testsModes.
  virtual SwitchResult Test(const DisplayMode& mode);

  // Every output of the display in the system's order, read afresh. By default the one
  // output the backend works on, as Current() shows it.
  virtual std::vector<OutputInfo> Outputs();
  // Works on the named output from now on (Current, Modes, Switch, Restore, SwitchCustom)
  // instead of the default one. False, with the reason, when the display has no such
  // output; the output in use is then unchanged.
  virtual bool SelectOutput(const std::string& name, std::string& whyNot);

  // What of the whole configuration this display lets a program change. By default the
  // mode of one output at a time, through Switch.
  virtual LayoutCapabilities Layout() const;
  // Every output with its whole configuration, read afresh. By default Outputs() as a
  // configuration with no native.
  virtual Configuration ReadConfiguration();
  // Applies wanted whole, in one step where the system has one, or with Test only asks
  // whether the system would take it. from is the reading wanted was made from (same
  // outputs, same order). The policy above (ApplyLayout in layout_policy.h) has already
  // refused what Layout() does not allow and reads the display back after, so a backend
  // only turns the change into its system's calls. By default: a change of one output's
  // mode, through SelectOutput and Switch; anything else is not supported.
  virtual SwitchResult ApplyConfiguration(const Configuration& from, const Configuration& wanted, ApplyHow how);

  // What a wait for a change came to.
  enum class Change {
    Changed,       // the system said its outputs, monitors or configuration changed
    Quiet,         // nothing changed before the timeout
    Stopped,       // a stop signal came (HoldSignalsForWatching in process.h)
    Lost,          // the connection broke (Lost() is true)
    NotSupported,  // this display cannot tell of changes
  };
  // Waits for a change, at most timeoutMs (-1: no limit), holding the connection idle: no
  // wake-up but the system's own events. Listening starts with the first call; what changed
  // before it is not told. By default: not supported.
  virtual Change WaitForChange(std::int64_t timeoutMs);

  // True once the connection to the display has broken: from then on nothing is read and
  // every switch fails as lost. A backend with no connection to lose answers false.
  virtual bool Lost() const = 0;
  // True when the connection was given up because the display stopped answering for longer
  // than the connection's timeout (Lost() is then true too).
  virtual bool TimedOut() const { return false; }
  // The display the backend works on, for messages (":7" on X11); empty when it has none.
  virtual std::string DisplayName() const = 0;
};

}  // namespace platform
