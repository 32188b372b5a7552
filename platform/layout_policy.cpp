// The policy of a whole configuration, over the neutral interface.
#include "platform/layout_policy.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

#include "platform/display_policy.h"

namespace platform {
namespace {

// Wayland carries a scale in 1/256ths, Mutter as a double: closer than that is the same.
constexpr double kScaleTolerance = 1.0 / 512;

SwitchResult NotSupported(const DisplaySystem& display, const std::string& what) {
  return {SwitchKind::NotSupported, std::string(display.Name()) + ": " + what, std::nullopt};
}

std::string ScaleText(double scale) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", scale);
  return text;
}

bool SameModeShown(const std::optional<DisplayMode>& shown, const std::optional<DisplayMode>& asked) {
  if (!asked) return true;  // whatever the system chose
  return shown && Shows(*shown, *asked);
}

// What the display cannot do of a change to one output, as people say it ("cannot move
// DP-1"); empty when it can do all of it.
std::string FieldNotTaken(const OutputInfo& from, const OutputInfo& to, const LayoutCapabilities& can) {
  if (from.enabled != to.enabled && !can.onOff) return "cannot turn " + to.name + (to.enabled ? " on" : " off");
  if (!to.enabled) return {};
  const bool modeChanged = from.mode.has_value() != to.mode.has_value() ||
                           (to.mode && from.mode && !SameMode(*from.mode, *to.mode));
  if (modeChanged && !can.modes) return "cannot change the mode of " + to.name;
  if ((from.x != to.x || from.y != to.y) && !can.positions) return "cannot move " + to.name;
  if (std::fabs(from.scale - to.scale) > kScaleTolerance && !can.scale) return "cannot scale " + to.name;
  if (from.transform != to.transform) {
    if (Reflected(from.transform) != Reflected(to.transform) && !can.reflection) return "cannot reflect " + to.name;
    const int turnsFrom = static_cast<int>(from.transform) & 3;
    const int turnsTo = static_cast<int>(to.transform) & 3;
    if (turnsFrom != turnsTo && !can.rotation) return "cannot rotate " + to.name;
  }
  if (from.primary != to.primary && !can.primary)
    return to.primary ? "cannot make " + to.name + " primary" : "cannot make another output than " + to.name + " primary";
  if (from.mirrorOf != to.mirrorOf && !can.mirror)
    return "cannot mirror " + (to.mirrorOf.empty() ? from.mirrorOf : to.mirrorOf) + " on " + to.name;
  return {};
}

std::string Difference(const OutputInfo& shown, const OutputInfo& asked) {
  return "asked for " + DescribeLayout(asked) + ", the display shows " + DescribeLayout(shown);
}

}  // namespace

bool SameLayout(const OutputInfo& shown, const OutputInfo& asked, const LayoutCapabilities* can) {
  if (shown.name != asked.name || shown.enabled != asked.enabled) return false;
  if (!asked.enabled) return true;
  if ((!can || can->modes) && !SameModeShown(shown.mode, asked.mode)) return false;
  if ((!can || can->positions) && (shown.x != asked.x || shown.y != asked.y)) return false;
  if ((!can || can->scale) && std::fabs(shown.scale - asked.scale) > kScaleTolerance) return false;
  if ((!can || can->rotation || can->reflection) && shown.transform != asked.transform) return false;
  if ((!can || can->primary) && shown.primary != asked.primary) return false;
  if ((!can || can->mirror) && shown.mirrorOf != asked.mirrorOf) return false;
  return true;
}

DisplaySystem::Size CoveredSize(const OutputInfo& output, bool logicalPlaces) {
  if (!output.enabled || !output.mode) return {};
  int width = output.mode->width;
  int height = output.mode->height;
  if (Sideways(output.transform)) std::swap(width, height);
  if (logicalPlaces && output.scale > 0) {
    width = static_cast<int>(std::lround(width / output.scale));
    height = static_cast<int>(std::lround(height / output.scale));
  }
  return {width, height};
}

void PlaceBeside(OutputInfo& output, const OutputInfo& target, Side side, bool logicalPlaces) {
  const DisplaySystem::Size mine = CoveredSize(output, logicalPlaces);
  const DisplaySystem::Size theirs = CoveredSize(target, logicalPlaces);
  output.x = target.x;
  output.y = target.y;
  switch (side) {
    case Side::LeftOf: output.x = target.x - mine.width; break;
    case Side::RightOf: output.x = target.x + theirs.width; break;
    case Side::Above: output.y = target.y - mine.height; break;
    case Side::Below: output.y = target.y + theirs.height; break;
  }
}

namespace {

SwitchResult Refusal(const DisplaySystem& display, const LayoutCapabilities& can, const Configuration& from,
                     const Configuration& wanted, ApplyHow how) {
  if (how == ApplyHow::Test && !can.tests)
    return NotSupported(display, "this display cannot test a layout without applying it");
  if (from.outputs.size() != wanted.outputs.size())
    return NotSupported(display, "outputs cannot be added or taken away, only configured");
  for (std::size_t i = 0; i < wanted.outputs.size(); ++i) {
    const OutputInfo& before = from.outputs[i];
    const OutputInfo& after = wanted.outputs[i];
    if (before.name != after.name) return NotSupported(display, "outputs cannot be renamed or reordered");
    const std::string cannot = FieldNotTaken(before, after, can);
    if (!cannot.empty()) return NotSupported(display, cannot);
  }
  return {};
}

}  // namespace

SwitchResult Unsupported(const DisplaySystem& display, const Configuration& from, const Configuration& wanted,
                         ApplyHow how) {
  return Refusal(display, display.Layout(), from, wanted, how);
}

const OutputInfo* OutputNamed(const Configuration& configuration, const std::string& name) {
  for (const OutputInfo& output : configuration.outputs)
    if (output.name == name) return &output;
  return nullptr;
}

bool EveryOutputOff(const Configuration& wanted) {
  for (const OutputInfo& output : wanted.outputs)
    if (output.enabled) return false;
  return true;
}

namespace {

// The desktop moved so that its top-left corner is 0,0, as xrandr does: a place left of or
// above the output at the origin is negative, which RandR and Mutter refuse and which
// means the same layout anyway. Not where the primary is the origin: that is its own rule.
Configuration AtOrigin(const Configuration& wanted, const LayoutCapabilities& can) {
  if (can.negativePlaces || can.originAtPrimary) return wanted;
  int left = 0;
  int top = 0;
  for (const OutputInfo& output : wanted.outputs) {
    if (!output.enabled) continue;
    left = std::min(left, output.x);
    top = std::min(top, output.y);
  }
  Configuration moved = wanted;
  if (left == 0 && top == 0) return moved;
  for (OutputInfo& output : moved.outputs) {
    if (!output.enabled) continue;
    output.x -= left;
    output.y -= top;
  }
  return moved;
}

// can: what the display takes, asked once per apply (on X11 it may cost a round trip).
SwitchResult ApplyWhole(DisplaySystem& display, const LayoutCapabilities& can, const Configuration& from,
                        const Configuration& asked, ApplyHow how, bool allowAllOff, bool evenIfShown) {
  const Configuration wanted = AtOrigin(asked, can);
  if (SwitchResult refused = Refusal(display, can, from, wanted, how); !refused.Done()) return refused;
  if (!allowAllOff && EveryOutputOff(wanted) && !EveryOutputOff(from))
    return {SwitchKind::Refused, std::string(display.Name()) + ": that would turn every output off", std::nullopt};
  bool changes = false;
  for (std::size_t i = 0; i < wanted.outputs.size() && !changes; ++i)
    changes = !SameLayout(from.outputs[i], wanted.outputs[i], &can);
  if (!changes && !evenIfShown && how == ApplyHow::Apply) return {};
  const SwitchResult applied =
      Explained(display.ApplyConfiguration(from, wanted, evenIfShown && how == ApplyHow::Apply ? ApplyHow::Reapply : how));
  if (!applied.Done() || how == ApplyHow::Test) return applied;
  const Configuration now = display.ReadConfiguration();
  if (display.Lost())
    return {display.TimedOut() ? SwitchKind::TimedOut : SwitchKind::Lost,
            std::string(display.Name()) + ": the display went away before it could be read back", std::nullopt};
  // Where the primary is the origin, the desktop is asked for as it will stand: moved so
  // that the primary's corner is 0,0.
  int originX = 0;
  int originY = 0;
  if (can.originAtPrimary) {
    for (const OutputInfo& asked : wanted.outputs) {
      if (asked.enabled && asked.primary) {
        originX = asked.x;
        originY = asked.y;
      }
    }
  }
  for (OutputInfo asked : wanted.outputs) {
    asked.x -= originX;
    asked.y -= originY;
    const OutputInfo* shown = OutputNamed(now, asked.name);
    if (!shown)
      return {SwitchKind::Refused, std::string(display.Name()) + ": " + asked.name + " is gone", std::nullopt};
    if (!SameLayout(*shown, asked, &can))
      return {SwitchKind::Refused, std::string(display.Name()) + ": " + Difference(*shown, asked), std::nullopt};
  }
  return {};
}

}  // namespace

SwitchResult ApplyLayout(DisplaySystem& display, const Configuration& from, const Configuration& wanted,
                         ApplyHow how, bool allowAllOff) {
  return ApplyWhole(display, display.Layout(), from, wanted, how, allowAllOff, false);
}

SwitchResult ApplyKeptLayout(DisplaySystem& display, const Configuration& saved, ApplyHow how, bool allowAllOff) {
  const Configuration now = display.ReadConfiguration();
  if (display.Lost())
    return {display.TimedOut() ? SwitchKind::TimedOut : SwitchKind::Lost,
            std::string(display.Name()) + ": the display went away", std::nullopt};
  const LayoutCapabilities can = display.Layout();
  Configuration wanted = now;
  for (OutputInfo& output : wanted.outputs) {
    const OutputInfo* kept = OutputNamed(saved, output.name);
    if (!kept) continue;
    std::optional<DisplayMode> mode = kept->mode;
    if (kept->enabled && mode && !mode->native) {
      std::string whyNot;
      if (display.SelectOutput(output.name, whyNot))
        if (const std::optional<DisplayMode> listed = ListedAs(display.Modes(), *mode)) mode = listed;
    }
    // Only what the display lets a program change goes back: the rest it may have changed
    // by itself since (a compositor placing its outputs anew after a mode switch), and a
    // kept configuration may carry a system's own marks there (the output a backend calls
    // primary by default).
    output.enabled = can.onOff ? kept->enabled : output.enabled;
    if (!output.enabled) output.mode.reset();
    else if (kept->enabled && mode && (can.modes || !output.mode)) output.mode = mode;
    if (can.positions) {
      output.x = kept->x;
      output.y = kept->y;
    }
    if (can.scale) output.scale = kept->scale;
    const int turns = static_cast<int>(can.rotation ? kept->transform : output.transform) & 3;
    const bool reflected = Reflected(can.reflection ? kept->transform : output.transform);
    output.transform = static_cast<Transform>((reflected ? 4 : 0) + turns);
    if (can.primary) output.primary = kept->primary;
    if (can.mirror) output.mirrorOf = kept->mirrorOf;
  }
  // Even what seems shown already: the system may answer from what this process last saw
  // (Wine does), and another process may have changed it since.
  return ApplyWhole(display, can, now, wanted, how, allowAllOff, true);
}

SwitchResult GoBackToLayout(DisplaySystem& display, const Configuration& saved) {
  return ApplyKeptLayout(display, saved, ApplyHow::Apply, true);
}

std::string DescribeLayout(const OutputInfo& output) {
  if (!output.enabled) return output.name + " off";
  std::string text = output.name + " " + (output.mode ? DescribeMode(*output.mode) : std::string("(no mode)"));
  text += " at " + std::to_string(output.x) + "," + std::to_string(output.y);
  text += " scale " + ScaleText(output.scale);
  text += std::string(" ") + TransformName(output.transform);
  if (output.primary) text += " primary";
  if (!output.mirrorOf.empty()) text += " mirroring " + output.mirrorOf;
  return text;
}

}  // namespace platform
