// The plan of a switch over a reading of Mutter's configuration.
#include "monitors_state.h"

#include <cmath>

namespace platform::gnome {
namespace {

// Sizes here are in the desktop's own units, the same ones the logical monitors' x and y use, so
// they can be added to those positions.
struct Extent {
  int width = 0;
  int height = 0;
};

// How much of the desktop a logical monitor showing this mode covers.
Extent LogicalExtent(const MonitorMode& mode, double scale, std::uint32_t transform, std::uint32_t layoutMode) {
  Extent extent{mode.width, mode.height};
  // With transform 1 and scale 1.5 in the logical layout, 1920x1080 becomes 1080x1920 and then
  // 720x1280.
  if (transform % 2 == 1) extent = {mode.height, mode.width};
  if (layoutMode == kLayoutLogical && scale > 0)
    extent = {static_cast<int>(std::lround(extent.width / scale)),
              static_cast<int>(std::lround(extent.height / scale))};
  return extent;
}

bool Supports(const MonitorMode& mode, double scale) {
  // Scales are floating-point values, so they match within a small tolerance. A mode that lists no
  // scales accepts only 1.
  for (double s : mode.scales)
    if (std::fabs(s - scale) < 1e-6) return true;
  return mode.scales.empty() && scale == 1;
}

}  // namespace

// The pointer leads into modes, so it holds only while that vector is unchanged.
const MonitorMode* Monitor::Current() const {
  for (const MonitorMode& mode : modes)
    if (mode.current) return &mode;
  return nullptr;
}

const Monitor* State::Find(const std::string& connector) const {
  for (const Monitor& monitor : monitors)
    if (monitor.connector == connector) return &monitor;
  return nullptr;
}

const LogicalMonitor* State::LogicalOf(const std::string& connector) const {
  for (const LogicalMonitor& logical : logicalMonitors)
    for (const std::string& c : logical.connectors)
      if (c == connector) return &logical;
  return nullptr;
}

std::optional<MonitorsConfig> PlanSwitch(const State& state, const std::string& connector, const std::string& modeId,
                                         std::string& why) {
  const Monitor* target = state.Find(connector);
  const LogicalMonitor* targetLogical = state.LogicalOf(connector);
  // Past this check the target's current mode can be dereferenced below.
  if (target == nullptr || targetLogical == nullptr || target->Current() == nullptr) {
    why = target == nullptr ? "gnome: no monitor '" + connector + "'" : "gnome: monitor '" + connector + "' is off";
    return std::nullopt;
  }
  const MonitorMode* mode = nullptr;
  for (const MonitorMode& m : target->modes)
    if (m.id == modeId) mode = &m;
  if (mode == nullptr) {
    why = "gnome: monitor '" + connector + "' lists no mode '" + modeId + "'";
    return std::nullopt;
  }
  // A scale the new mode does not support would be refused: take the mode's own then.
  const double scale = Supports(*mode, targetLogical->scale) ? targetLogical->scale : mode->preferredScale;
  // The old size uses the old scale and the new size the chosen one. In the logical layout, going
  // from 3840x2160 at scale 2 to 1920x1080 at scale 1 covers 1920x1080 both times, so no neighbour
  // moves.
  const Extent before =
      LogicalExtent(*target->Current(), targetLogical->scale, targetLogical->transform, state.layoutMode);
  const Extent after = LogicalExtent(*mode, scale, targetLogical->transform, state.layoutMode);
  const int right = targetLogical->x + before.width;
  const int bottom = targetLogical->y + before.height;

  MonitorsConfig config;
  if (state.supportsChangingLayoutMode) config.layoutMode = state.layoutMode;
  for (const LogicalMonitor& logical : state.logicalMonitors) {
    LogicalMonitorConfig out{logical.x, logical.y, logical.scale, logical.transform, logical.primary, {}};
    // Compares addresses: targetLogical points into this same list, so the loop must go by
    // reference, not by copy.
    if (&logical == targetLogical) {
      out.scale = scale;
    } else {
      // Each axis shifts on its own, by a negative amount when the target shrinks. Going from 1920
      // to 1280 wide at x 0, a neighbour at x 1920 moves to 1280, while one at x 0 stays.
      if (logical.x >= right) out.x += after.width - before.width;
      if (logical.y >= bottom) out.y += after.height - before.height;
    }
    for (const std::string& c : logical.connectors) {
      const Monitor* monitor = state.Find(c);
      const MonitorMode* shown = monitor != nullptr ? monitor->Current() : nullptr;
      // Monitors mirrored with the target keep their own current mode; one showing no mode has no
      // id to pass and is left out.
      if (c == connector)
        out.monitors.push_back({c, mode->id});
      else if (shown != nullptr)
        out.monitors.push_back({c, shown->id});
    }
    config.logicalMonitors.push_back(std::move(out));
  }
  return config;
}

}  // namespace platform::gnome
