// What every display does the same way whatever its system, written once over the
// neutral display (display_system.h): going back to a mode read earlier, the read-back
// that ends a switch, and choosing an output by what a person calls it. A backend only
// reads its system into neutral values and applies a change; this is the policy above it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/display_mode.h"
#include "platform/display_system.h"

namespace platform {

// The same mode as far as both sides know: size, refresh, scan, and the depth where both
// have one.
bool SameMode(const DisplayMode& a, const DisplayMode& b);

// The first listed mode that is saved in every number (SameMode): how a mode kept by its
// numbers is found again among a display's modes. None when no listed mode is.
std::optional<DisplayMode> ListedAs(const std::vector<DisplayMode>& listed, const DisplayMode& saved);

// The result with a reason: a failure without words of the system's own says its kind.
SwitchResult Explained(SwitchResult result);

// Switches the output in use back to a mode read earlier. A mode that kept its identity
// (its native, as a backend read it) goes back as it is; a mode kept by its numbers alone
// (a journal's) becomes the first listed mode that matches it in every number, else one
// made by hand of its numbers. Switched even when the display seems to show it already: a
// system may answer from what this process last saw (Wine does), and another process may
// have switched since. A failure always carries a reason.
SwitchResult GoBackTo(DisplaySystem& display, const DisplayMode& saved);

// The same on the mode's own output, chosen first when the mode names one.
SwitchResult SwitchBack(DisplaySystem& display, const DisplayMode& saved);

// The read-back every switch ends with: a switch is done only once the display, read
// again, shows the mode asked for. shown is what the system reads now (none: it reads no
// mode; noneRead says why, after the system's name). Done when it shows the asked-for
// size, the refresh within a millihertz where one was asked, and the depth where both have
// one. Else refused: "SYSTEM: asked for WxH, the display still shows MODE".
struct ReadBackHooks {
  // A system with a quirk (sway 1.7 applies a custom mode it then cannot describe): true
  // takes the system's word, and the switch is done whatever it reads.
  bool takesItsWord = false;
  // A system's own words for a mode shown instead, after its name; null: the words above.
  std::function<std::string(const DisplayMode& shown)> stillShows;
};
bool Shows(const DisplayMode& shown, const DisplayMode& asked);
SwitchResult ReadBack(const std::string& system, const DisplayMode& asked, const std::optional<DisplayMode>& shown,
                      const std::string& noneRead, const ReadBackHooks& hooks = {});

// The monitor of an output as people name it: make, model and serial, space apart, the
// empty ones left out; empty when all three are.
std::string MonitorIdentity(const OutputInfo& output);

// Choosing an output by its name, or by its monitor's identity when exactly one output
// has that monitor (a name wins over an identity).
struct OutputChoice {
  enum class Outcome {
    Chosen,     // the display works on it from now on
    NoSuch,     // no output has that name or monitor
    Ambiguous,  // more than one output has that monitor
    Refused,    // the display would not select it: whyNot, or Lost() tells
  } outcome = Outcome::NoSuch;
  std::string name;                // the output chosen
  std::vector<std::string> names;  // every output's name, in the display's order
  std::string whyNot;              // Refused: the display's own reason
};
OutputChoice ChooseOutput(DisplaySystem& display, const std::string& wanted);

}  // namespace platform
