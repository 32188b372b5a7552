// Carries a switch plan out on the server (private to platform/x11).
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include "switch_plan.h"
#include "x11_connection.h"

namespace platform::x11 {

// How an attempt at a switch ended; the display backend gives each its kind and reason.
enum class SwitchOutcome {
  Switched,
  AlreadyShown,          // the output shows the requested mode already
  NoSuchMode,            // the output lists no mode of that size and refresh
  NoDisplayOutput,       // nothing to switch, or the configuration could not be read
  NoCrtc,                // no CRTC can drive the output
  ScreenTooLarge,        // the screen cannot grow to hold every active CRTC
  Refused,               // the server refused a step; what this attempt undid is put back
  ConfigurationChanged,  // someone changed the outputs or modes since our reading
  Emulated,              // Xwayland: the switch would show for this client alone
};

struct Applied {
  SwitchOutcome outcome = SwitchOutcome::Refused;
  // When Switched: the CRTC timestamp our change set, no news to the reading.
  Time timestamp = 0;
  // The serials of the grab and the ungrab: the change events strictly between them are ours.
  unsigned long ownFrom = 0;
  unsigned long ownUntil = 0;
};

// Carries a plan (verdict Go) made from a reading of these resources out, with the server
// grabbed; screen is the screen's size as the plan found it.
Applied ApplyPlan(const Connection& connection, Window root, const XRRScreenResources& resources,
                  const SwitchPlan& plan, const ScreenArea& screen);

}  // namespace platform::x11
