// Carries a switch plan out on the server (private to platform/x11).
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <xcb/randr.h>
#include <xcb/xproto.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "layout_plan.h"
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
  NotPlanned,            // the caller's plan refused the layout; nothing was sent
};

struct Applied {
  SwitchOutcome outcome = SwitchOutcome::Refused;
  // When Switched: the CRTC timestamp our change set, no news to the reading.
  Time timestamp = 0;
  // The serials of the grab and the ungrab: the change events strictly between them are ours.
  unsigned long ownFrom = 0;
  unsigned long ownUntil = 0;
};

// The CRTC and the screen as the server holds them under our grab: what a plan made from
// the kept reading is checked against, and what a refused step is put back to.
struct HeldState {
  Time timestamp = 0;  // when anyone last set a CRTC
  RRMode mode = None;
  int x = 0;
  int y = 0;
  Rotation rotation = RR_Rotate_0;
  std::vector<RROutput> outputs;
  int screenWidth = 0;
  int screenHeight = 0;
};
struct HeldQuestions {
  xcb_randr_get_crtc_info_cookie_t crtc;
  xcb_get_geometry_cookie_t geometry;
};
// Asks, with the server grabbed, for the HeldState of a CRTC; taking the answers is one
// wait, which other questions sent meanwhile share. nullopt when it cannot be known.
HeldQuestions AskHeldState(Display* display, Window root, RRCrtc crtc, Time configTimestamp);
std::optional<HeldState> TakeHeldState(Display* display, const HeldQuestions& questions);

// Carries a plan (verdict Go) made from a reading of these resources out, with the server
// grabbed; screen is the screen's size as the plan found it.
Applied ApplyPlan(const Connection& connection, Window root, const XRRScreenResources& resources,
                  const SwitchPlan& plan, const ScreenArea& screen);
// The same once the caller has grabbed the server (grabSerial: the grab's own serial) and
// read what it holds under the grab.
Applied ApplyPlanHeld(const Connection& connection, Window root, const XRRScreenResources& resources,
                      const SwitchPlan& plan, const ScreenArea& screen, const std::optional<HeldState>& held,
                      unsigned long grabSerial);

// An output as the server holds it under the grab.
struct HeldOutput {
  RROutput id = None;
  std::string name;  // cleaned
  RRCrtc crtc = None;
  std::vector<RRCrtc> crtcs;
  std::vector<RRMode> modes;  // in its order, the preferred first
  int preferred = 0;
};

// Everything a layout is planned from, read with the server grabbed.
struct HeldLayout {
  std::vector<HeldOutput> outputs;  // in the resources' order
  std::vector<LayoutCrtc> crtcs;    // likewise
  SizeRange range;
  int screenWidth = 0;
  int screenHeight = 0;
  RROutput primary = None;
};

// What to do once the layout is read: the plan (verdict Go) and the primary to set.
struct LayoutSteps {
  LayoutPlan plan;
  bool setPrimary = false;
  RROutput primary = None;
};
// Plans from what the server holds; false: apply nothing.
using LayoutDecision = std::function<bool(const HeldLayout&, LayoutSteps&)>;

// Under one grab, as xrandr applies several --output options: reads every output and CRTC
// (one wait), lets decide plan from them, then sends every step in one write: the CRTCs
// that go off or would not fit first, the screen's size once, every CRTC that shows a
// mode, the primary. A refused step puts back every step that was taken. screen gives
// the millimetres a size keeps its dots per inch by. Switched also when nothing changes.
SwitchOutcome ApplyLayout(const Connection& connection, Window root, const XRRScreenResources& resources,
                          bool hasPrimary, const ScreenArea& screen, const LayoutDecision& decide);

}  // namespace platform::x11
