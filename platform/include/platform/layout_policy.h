// The policy of a whole configuration, written once over the neutral display: what a
// system cannot change is refused before anything is applied, a relative place is worked
// out from the outputs' sizes, an apply is done only once the display reads back what was
// asked, and a configuration kept by its numbers (a journal's) is found again.
#pragma once

#include <string>

#include "platform/configuration.h"
#include "platform/display_system.h"

namespace platform {

// The same configuration of one output in every field the system lets a program change
// (all of them when can is null): on or off, the mode (as Shows reads it: the asked one
// in b), place, scale, transform, primary, mirror. A mode is compared only where both are
// on.
bool SameLayout(const OutputInfo& shown, const OutputInfo& asked, const LayoutCapabilities* can = nullptr);

// The size an output covers in the desktop's coordinates: its mode's, turned when
// sideways, over its scale where places are logical; 0x0 when it is off or shows no mode.
DisplaySystem::Size CoveredSize(const OutputInfo& output, bool logicalPlaces);

// Where an output goes beside another, against both outputs' new sizes.
enum class Side { LeftOf, RightOf, Above, Below };
void PlaceBeside(OutputInfo& output, const OutputInfo& target, Side side, bool logicalPlaces);

// The first change in wanted that the display cannot make (an output added or renamed,
// a field its capabilities leave out, a test where it cannot test): not supported, with
// the system's name, the output and the field. Done when there is none.
SwitchResult Unsupported(const DisplaySystem& display, const Configuration& from, const Configuration& wanted,
                         ApplyHow how);

// The output of that name in a configuration; null when it has none.
const OutputInfo* OutputNamed(const Configuration& configuration, const std::string& name);

// True when wanted has no output on.
bool EveryOutputOff(const Configuration& wanted);

// Applies wanted over from (the reading it was made from) in one call to the display:
// refused before anything is applied when the display cannot make a change of it, or when
// it leaves every output off unless allowAllOff. A test ends with the system's answer. An
// apply is done only once the display, read again, shows every output as asked in every
// field it takes; else refused: "SYSTEM: asked for OUTPUT ..., the display shows ...".
// A layout that reaches left of or above 0,0 is moved whole so that it starts there, as
// xrandr does, unless the display takes negative places (the same layout; RandR and Mutter
// take none). Where the origin
// is the primary's corner (LayoutCapabilities::originAtPrimary), places
// are compared after moving wanted so that its primary stands at 0,0. Nothing to change
// is done at once. A failure always carries a reason.
SwitchResult ApplyLayout(DisplaySystem& display, const Configuration& from, const Configuration& wanted,
                         ApplyHow how, bool allowAllOff = false);

// Applies (or tests) a configuration kept by its numbers (modes without natives, a
// journal's or a profile's): each output's mode becomes the first mode that output lists
// now matching it in every number, else one made by hand of its numbers; outputs no longer
// there are left out, outputs it does not name are left as they are. Applied over a fresh
// reading, even when the display seems to show it already.
SwitchResult ApplyKeptLayout(DisplaySystem& display, const Configuration& kept, ApplyHow how, bool allowAllOff);

// Puts back a configuration kept by its numbers (modes without natives): each output's
// mode becomes the first mode that output lists now matching it in every number, else one
// made by hand of its numbers; outputs no longer there are left out, outputs that came
// since are left as they are; so is every field the display cannot change (the system
// may have changed it by itself). Applied over a fresh reading, even when the display
// seems to show it already (another process may have changed it since).
SwitchResult GoBackToLayout(DisplaySystem& display, const Configuration& saved);

// One line for people of an output's configuration: "DUMMY0 800x600 @ 60.00 Hz at 0,0
// scale 1 normal primary", "DUMMY1 off".
std::string DescribeLayout(const OutputInfo& output);

}  // namespace platform
