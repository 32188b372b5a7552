// The steps of a whole configuration on Windows, in plain values.
#include "layout_plan.h"

#include "platform/display_policy.h"

namespace platform::win32 {

// The cast relies on the four unflipped transforms being numbered 0 to 3 in quarter turns, so
// flipped ones must be turned away before the mask, which would otherwise drop the flip silently.
std::optional<unsigned> OrientationOf(Transform transform) {
  if (Reflected(transform)) return std::nullopt;
  return static_cast<unsigned>(transform) & 3;
}

Transform TransformOfOrientation(unsigned orientation) {
  return orientation <= 3 ? static_cast<Transform>(orientation) : Transform::Normal;
}

// Works in two passes: the first checks every output and finds the primary, the second builds
// steps relative to its corner. Outputs are paired by index, so both lists must keep the same
// order.
LayoutPlan PlanLayout(const Configuration& from, const Configuration& wanted, bool everyDevice) {
  LayoutPlan plan;
  const auto refuse = [&plan](std::string why) {
    plan.steps.clear();
    plan.whyNot = "win32: " + std::move(why);
    return plan;
  };
  if (from.outputs.size() != wanted.outputs.size()) return refuse("the devices changed since they were read");
  const OutputInfo* primary = nullptr;
  for (std::size_t i = 0; i < wanted.outputs.size(); ++i) {
    const OutputInfo& before = from.outputs[i];
    const OutputInfo& after = wanted.outputs[i];
    if (before.name != after.name) return refuse("the devices changed since they were read");
    // Refused even when wanted names another primary: moving the primary and turning off the old
    // one takes two configurations.
    if (before.primary && before.enabled && !after.enabled)
      return refuse("the primary display device " + after.name + " stays attached; make another one primary first");
    if (!after.enabled) continue;
    if (!OrientationOf(after.transform)) return refuse(after.name + " cannot show a mirrored picture");
    // The second pass dereferences before.mode when after.mode is empty, and relies on this check.
    if (!after.mode && !before.mode) return refuse(after.name + " needs a mode to be turned on");
    if (after.primary) {
      if (primary) return refuse("only one display device can be primary, not " + primary->name + " and " + after.name);
      primary = &after;
    }
  }
  if (!primary) {
    // The primary stays where it is unless another is asked for.
    for (std::size_t i = 0; i < wanted.outputs.size() && !primary; ++i)
      if (from.outputs[i].primary && wanted.outputs[i].enabled) primary = &wanted.outputs[i];
  }
  if (!primary) return refuse("no display device on is primary");
  // With the primary wanted at 1920,0 and another device at 0,0, the steps put them at 0,0 and
  // -1920,0.
  const int originX = primary->x;
  const int originY = primary->y;

  std::vector<DeviceStep> off, first, rest;
  for (std::size_t i = 0; i < wanted.outputs.size(); ++i) {
    const OutputInfo& before = from.outputs[i];
    const OutputInfo& after = wanted.outputs[i];
    DeviceStep step;
    step.device = after.name;
    step.attach = after.enabled;
    if (!after.enabled) {
      if (before.enabled) off.push_back(step);
      continue;
    }
    step.x = after.x - originX;
    step.y = after.y - originY;
    step.mode = after.mode ? *after.mode : *before.mode;
    step.orientation = *OrientationOf(after.transform);
    // Compared by address, because a primary carried over from the reading may not be flagged in
    // wanted.
    step.primary = &after == primary;
    // Compares the shifted place, so moving the whole desktop by 100 yields no step when the
    // reading has its primary at 0,0.
    const bool same = before.enabled && before.x == step.x && before.y == step.y && before.mode &&
                      SameMode(*before.mode, step.mode) && OrientationOf(before.transform) == step.orientation &&
                      before.primary == step.primary;
    if (same && !everyDevice) continue;
    (step.primary ? first : rest).push_back(step);
  }
  plan.steps = off;
  plan.steps.insert(plan.steps.end(), first.begin(), first.end());
  plan.steps.insert(plan.steps.end(), rest.begin(), rest.end());
  return plan;
}

}  // namespace platform::win32
