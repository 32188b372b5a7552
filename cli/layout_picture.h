// `outputs --picture`: the layout of a display drawn as text, one box per output in its
// place and proportions, so that a user sees at a glance which screen is where.
#pragma once

#include <string>
#include <vector>

#include "platform/configuration.h"

namespace korvane {

// Every output that shows a picture as a box scaled to at most columns - 1 columns (a
// terminal wraps early on the last one), a cell taken as twice as tall as wide, no taller
// than a third of the columns; each labelled inside with its name, its mode
// ("1920x1080@60") and its transform and scale where they are not normal and 1, cut to
// the box. A mirror is one box naming every output in it ("DP-1 = HDMI-1"). Overlapping
// boxes are drawn as outlines crossing, each label placed where no other box's line or
// label is. The outputs that show nothing follow, a line each ("DUMMY1: off"), the
// disconnected ones together ("disconnected: DUMMY2, DUMMY3"). Box-drawing
// characters in UTF-8, + - | otherwise (and '?' for any other character). Places are
// logical pixels where logicalPlaces (LayoutCapabilities). Pure and deterministic; no
// line ends in a space.
std::string LayoutPicture(const std::vector<platform::OutputInfo>& outputs, bool logicalPlaces, int columns,
                          bool utf8);

}  // namespace korvane
