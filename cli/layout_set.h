// set with a layout: what each output is asked (mode, place, scale, transform, on or off,
// primary, mirror), applied as one configuration.
#pragma once

#include "arguments.h"
#include "outcome.h"
#include "platform/display_system.h"

namespace korvane {

// Reads the display's configuration once, changes what options.layout asks of each output
// (modes first, then places in the command line's order, each against its neighbour's new
// size), and applies it in one step through platform::ApplyLayout, or with --test only asks
// the system. Fills o as set does: the outputs after, or the failure with its kind; nothing
// is applied when any part of the request fails.
void LayoutSet(platform::DisplaySystem& display, const Options& options, Outcome& o);

}  // namespace korvane
