// Mutter's display configuration as its DisplayConfig interface gives it, and the
// configuration a switch hands back (private to platform/gnome). Plain values: the plan of
// a switch is tested without a bus.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::gnome {

// One mode of a monitor, as GetCurrentState lists it.
struct MonitorMode {
  std::string id;  // "1920x1080@59.940", what a configuration names
  int width = 0;
  int height = 0;
  double refresh = 0;  // hertz, as the service gives it
  double preferredScale = 1;
  std::vector<double> scales;  // the scales the mode supports
  bool current = false;
  bool preferred = false;
  bool interlaced = false;
};

// A physical monitor and its modes.
struct Monitor {
  std::string connector;  // "DP-1", "Meta-0"
  std::string vendor;
  std::string product;
  std::string serial;
  std::vector<MonitorMode> modes;

  // The mode it shows; null when it is off.
  const MonitorMode* Current() const;
};

// A region of the desktop shown by one or more monitors (several: mirrored).
struct LogicalMonitor {
  int x = 0;
  int y = 0;
  double scale = 1;
  std::uint32_t transform = 0;  // 0 normal; odd values turn it on its side
  bool primary = false;
  std::vector<std::string> connectors;
};

// Layout modes: how logical monitors' sizes follow from their monitors' modes.
constexpr std::uint32_t kLayoutLogical = 1;   // mode size divided by the scale
constexpr std::uint32_t kLayoutPhysical = 2;  // mode size as it is

struct State {
  std::uint32_t serial = 0;
  std::vector<Monitor> monitors;
  std::vector<LogicalMonitor> logicalMonitors;
  std::uint32_t layoutMode = kLayoutPhysical;
  bool supportsChangingLayoutMode = false;

  const Monitor* Find(const std::string& connector) const;
  // The logical monitor the connector belongs to; null when the monitor is off.
  const LogicalMonitor* LogicalOf(const std::string& connector) const;
};

// ApplyMonitorsConfig's methods. Persistent (2) is never used: it asks the user through a
// dialog and reverts on its own.
constexpr std::uint32_t kMethodVerify = 0;
constexpr std::uint32_t kMethodTemporary = 1;

// What ApplyMonitorsConfig takes for one logical monitor.
struct LogicalMonitorConfig {
  int x = 0;
  int y = 0;
  double scale = 1;
  std::uint32_t transform = 0;
  bool primary = false;
  struct Assignment {
    std::string connector;
    std::string modeId;
    bool operator==(const Assignment&) const = default;
  };
  std::vector<Assignment> monitors;

  bool operator==(const LogicalMonitorConfig&) const = default;
};

struct MonitorsConfig {
  std::vector<LogicalMonitorConfig> logicalMonitors;
  // Passed only where the service lets it change, so that the layout stays as it is.
  std::optional<std::uint32_t> layoutMode;
};

// Scales closer than this are the same (the policy above compares them so).
constexpr double kSameScale = 1.0 / 512;

// The scale of the mode's supported ones that asked names: one within kSameScale of it
// (Mutter lists fractional scales such as 1.4981273 that a person writes 1.5), else asked
// as it is.
double SupportedScale(const MonitorMode& mode, double asked);

// The configuration that shows modeId on connector and leaves everything else as it is.
// Monitors beyond the target's right or bottom edge move with that edge, since the
// service refuses logical monitors that overlap or no longer touch. Null, with why, when
// the monitor is off or lists no such mode.
std::optional<MonitorsConfig> PlanSwitch(const State& state, const std::string& connector, const std::string& modeId,
                                         std::string& why);

}  // namespace platform::gnome
