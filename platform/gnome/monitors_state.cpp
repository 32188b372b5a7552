// The plan of a switch over a reading of Mutter's configuration.
#include "monitors_state.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace platform::gnome {
namespace {

// Positions and sizes are worked out in 64 bits: the service's are 32-bit and their sums
// need not fit; a plan whose positions do not fit in 32 bits is refused.
struct Extent {
  std::int64_t width = 0;
  std::int64_t height = 0;
};

bool FitsInInt(double value) {
  return std::isfinite(value) && value >= std::numeric_limits<int>::min() &&
         value <= std::numeric_limits<int>::max();
}

// How much of the desktop a logical monitor showing this mode covers; null when that is no
// size at all (a scale that makes it too large).
std::optional<Extent> LogicalExtent(const MonitorMode& mode, double scale, std::uint32_t transform,
                                    std::uint32_t layoutMode) {
  Extent extent{mode.width, mode.height};
  // Odd transforms turn the monitor on its side: 90 and 270 degrees, flipped or not.
  if (transform % 2 == 1) extent = {mode.height, mode.width};
  if (layoutMode == kLayoutLogical && scale > 0) {
    const double width = std::round(static_cast<double>(extent.width) / scale);
    const double height = std::round(static_cast<double>(extent.height) / scale);
    if (!FitsInInt(width) || !FitsInInt(height)) return std::nullopt;
    extent = {static_cast<std::int64_t>(width), static_cast<std::int64_t>(height)};
  }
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

double SupportedScale(const MonitorMode& mode, double asked) {
  double best = asked;
  double distance = kSameScale;
  for (double s : mode.scales)
    if (std::fabs(s - asked) <= distance) {
      best = s;
      distance = std::fabs(s - asked);
    }
  return best;
}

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
  const std::optional<Extent> before =
      LogicalExtent(*target->Current(), targetLogical->scale, targetLogical->transform, state.layoutMode);
  const std::optional<Extent> after = LogicalExtent(*mode, scale, targetLogical->transform, state.layoutMode);
  const auto doesNotFit = [&] {
    why = "gnome: the layout with monitor '" + connector + "' at '" + modeId +
          "' does not fit the desktop's coordinates";
    return std::nullopt;
  };
  if (!before || !after) return doesNotFit();
  const std::int64_t right = std::int64_t{targetLogical->x} + before->width;
  const std::int64_t bottom = std::int64_t{targetLogical->y} + before->height;

  MonitorsConfig config;
  if (state.supportsChangingLayoutMode) config.layoutMode = state.layoutMode;
  for (const LogicalMonitor& logical : state.logicalMonitors) {
    std::int64_t x = logical.x;
    std::int64_t y = logical.y;
    if (&logical != targetLogical) {
      if (x >= right) x += after->width - before->width;
      if (y >= bottom) y += after->height - before->height;
    }
    // Its far corner too, where its size is known: the whole monitor lies on the desktop.
    std::optional<Extent> extent = &logical == targetLogical ? after : std::optional<Extent>(Extent{});
    if (&logical != targetLogical && !logical.connectors.empty())
      if (const Monitor* monitor = state.Find(logical.connectors.front()); monitor && monitor->Current())
        extent = LogicalExtent(*monitor->Current(), logical.scale, logical.transform, state.layoutMode);
    if (!extent || !FitsInInt(static_cast<double>(x)) || !FitsInInt(static_cast<double>(y)) ||
        !FitsInInt(static_cast<double>(x + extent->width)) || !FitsInInt(static_cast<double>(y + extent->height)))
      return doesNotFit();
    LogicalMonitorConfig out{static_cast<int>(x), static_cast<int>(y), logical.scale, logical.transform,
                             logical.primary, {}};
    if (&logical == targetLogical) out.scale = scale;
    for (const std::string& c : logical.connectors) {
      const Monitor* monitor = state.Find(c);
      const MonitorMode* shown = monitor != nullptr ? monitor->Current() : nullptr;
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
