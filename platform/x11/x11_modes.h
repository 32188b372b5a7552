// How RandR mode descriptions read as display-mode facts (private to platform/x11).
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cmath>
#include <cstdint>

namespace platform::x11 {

// The refresh rate of a mode in whole hertz: a doublescan mode draws each line twice, an
// interlaced one draws half the lines per field.
inline std::uint32_t ModeRefresh(const XRRModeInfo& mode) {
  double vTotal = mode.vTotal;
  if (mode.modeFlags & RR_DoubleScan) vTotal *= 2;
  if (mode.modeFlags & RR_Interlace) vTotal /= 2;
  if (mode.hTotal == 0 || vTotal <= 0) return 0;
  return static_cast<std::uint32_t>(std::lround(static_cast<double>(mode.dotClock) / (mode.hTotal * vTotal)));
}

// True when a rotation turns the picture on its side, swapping width and height.
inline bool IsSideways(Rotation rotation) { return (rotation & (RR_Rotate_90 | RR_Rotate_270)) != 0; }

}  // namespace platform::x11
