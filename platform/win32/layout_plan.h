// A whole configuration as Windows takes it, in plain values (no system header, so that
// it is tested on any machine): the desktop moved so that the primary's corner is 0,0,
// and one step per display device that changes, in the order to apply them one by one.
// Both ways of applying use it: SetDisplayConfig takes every step in one call, the
// per-device calls take them in order.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/configuration.h"

namespace platform::win32 {

// Windows' orientation (DMDO_DEFAULT, DMDO_90, DMDO_180, DMDO_270: counter-clockwise
// quarter turns of the picture, as wl_output's) of a transform; none for a flipped one,
// which Windows does not have.
std::optional<unsigned> OrientationOf(Transform transform);
// The transform of an orientation; normal for one Windows does not define.
Transform TransformOfOrientation(unsigned orientation);

// What one display device is to show.
struct DeviceStep {
  std::string device;  // "\\\\.\\DISPLAY2"
  bool attach = true;  // false: detached from the desktop (a zero size)
  // The rest only when attached.
  int x = 0;  // top-left corner, the primary's being 0,0
  int y = 0;
  DisplayMode mode;          // a listed one with its record, or one made by hand
  unsigned orientation = 0;  // DMDO_*
  bool primary = false;      // becomes the primary device (it stands at 0,0)
};

struct LayoutPlan {
  // The devices that change, in the order to apply them: those turned off first (they
  // free their place), then the primary (the origin), then the others in the system's
  // order. Empty when nothing changes.
  std::vector<DeviceStep> steps;
  // Why wanted cannot be put at all, naming win32; empty when it can.
  std::string whyNot;
};

// The steps that take the desktop from (the reading) to wanted (same outputs, same
// order). An output on needs a mode (wanted's, else the one it shows); exactly one output
// on is primary, and the primary is never turned off (Windows keeps it attached).
// everyDevice: a step for every device on, also one that seems to show its part already.
LayoutPlan PlanLayout(const Configuration& from, const Configuration& wanted, bool everyDevice = false);

}  // namespace platform::win32
