// The plan of a gnome switch, worked out from a reading of Mutter's configuration with no
// bus: the target takes its new mode, every other monitor keeps its own, and those beyond
// the target's right or bottom edge move with it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "monitors_state.h"

namespace {

using platform::gnome::LogicalMonitor;
using platform::gnome::LogicalMonitorConfig;
using platform::gnome::Monitor;
using platform::gnome::MonitorMode;
using platform::gnome::State;

MonitorMode Mode(int width, int height, bool current, std::vector<double> scales = {1.0, 2.0}) {
  MonitorMode mode;
  mode.id = std::to_string(width) + "x" + std::to_string(height) + "@60.000";
  mode.width = width;
  mode.height = height;
  mode.refresh = 60;
  mode.scales = std::move(scales);
  mode.current = current;
  return mode;
}

// A: 1920x1080 and 1280x720 (shown: the first); B and C: 1280x1024.
State Reading(std::vector<LogicalMonitor> logical, std::uint32_t layout = platform::gnome::kLayoutPhysical) {
  // The three monitors stay the same whatever layout is passed in. One that no logical monitor
  // names counts as off, even though its mode is marked current; the cases on C rest on that. A's
  // second mode lists scale 1 alone, which forces the fallback from scale 2.
  State state;
  state.serial = 7;
  state.monitors = {{"A", "", "", "", {Mode(1920, 1080, true), Mode(1280, 720, false, {1.0})}},
                    {"B", "", "", "", {Mode(1280, 1024, true)}},
                    {"C", "", "", "", {Mode(1280, 1024, true)}}};
  state.logicalMonitors = std::move(logical);
  state.layoutMode = layout;
  return state;
}

TEST(GnomeSwitchPlan, EveryOtherMonitorKeepsItsModeAndThoseBeyondTheEdgeMoveWithIt) {
  using A = LogicalMonitorConfig::Assignment;
  struct Case {
    const char* name;
    State state;
    std::vector<LogicalMonitorConfig> expected;
  };
  // The values run x, y, scale, transform, primary, monitors. Worked through: A shrinks from 1920
  // to 1280, so B at 1920 moves by 640 to 1280; below, 1080 to 720 takes B up by 360. Transform 1
  // swaps the sides, so A is 1080 wide and becomes 720. In the logical layout the old edge is 1920
  // / 2 = 960 and the new one 1280 / 1, so B moves right by 320.
  const Case cases[] = {
      {"B to the right moves left by the width lost",
       Reading({{0, 0, 1, 0, true, {"A"}}, {1920, 0, 1, 0, false, {"B"}}}),
       {{0, 0, 1, 0, true, {A{"A", "1280x720@60.000"}}}, {1280, 0, 1, 0, false, {A{"B", "1280x1024@60.000"}}}}},
      {"B below moves up by the height lost",
       Reading({{0, 0, 1, 0, true, {"A"}}, {0, 1080, 1, 0, false, {"B"}}}),
       {{0, 0, 1, 0, true, {A{"A", "1280x720@60.000"}}}, {0, 720, 1, 0, false, {A{"B", "1280x1024@60.000"}}}}},
      {"B to the left stays",
       Reading({{1280, 0, 1, 0, true, {"A"}}, {0, 0, 1, 0, false, {"B"}}}),
       {{1280, 0, 1, 0, true, {A{"A", "1280x720@60.000"}}}, {0, 0, 1, 0, false, {A{"B", "1280x1024@60.000"}}}}},
      {"on its side the width follows the mode's height",
       Reading({{0, 0, 1, 1, true, {"A"}}, {1080, 0, 1, 0, false, {"B"}}}),
       {{0, 0, 1, 1, true, {A{"A", "1280x720@60.000"}}}, {720, 0, 1, 0, false, {A{"B", "1280x1024@60.000"}}}}},
      {"logical layout at scale 2: half the pixels; the new mode has no scale 2, so 1",
       Reading({{0, 0, 2, 0, true, {"A"}}, {960, 0, 1, 0, false, {"B"}}}, platform::gnome::kLayoutLogical),
       {{0, 0, 1, 0, true, {A{"A", "1280x720@60.000"}}}, {1280, 0, 1, 0, false, {A{"B", "1280x1024@60.000"}}}}},
      {"a monitor that is off stays off",
       Reading({{0, 0, 1, 0, true, {"A"}}, {1920, 0, 1, 0, false, {"C"}}}),
       {{0, 0, 1, 0, true, {A{"A", "1280x720@60.000"}}}, {1280, 0, 1, 0, false, {A{"C", "1280x1024@60.000"}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string why;
    // The target is A and its smaller mode in each case, so the cases differ just in the layout
    // they start from.
    const auto plan = platform::gnome::PlanSwitch(c.state, "A", "1280x720@60.000", why);
    ASSERT_TRUE(plan) << why;
    EXPECT_EQ(plan->logicalMonitors, c.expected);
    EXPECT_FALSE(plan->layoutMode);  // this Mutter does not let it change
  }
}

// C is asked for a mode it does list, so being off is what refuses it. The reason is compared
// whole, as it is the text handed on to the caller.
TEST(GnomeSwitchPlan, NoPlanForAMonitorThatIsOffMissingOrWithoutTheMode) {
  const State state = Reading({{0, 0, 1, 0, true, {"A"}}, {1920, 0, 1, 0, false, {"B"}}});
  const struct {
    const char* connector;
    const char* mode;
    const char* why;
  } cases[] = {
      {"C", "1280x1024@60.000", "gnome: monitor 'C' is off"},
      {"D", "1280x1024@60.000", "gnome: no monitor 'D'"},
      {"A", "1024x768@60.000", "gnome: monitor 'A' lists no mode '1024x768@60.000'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.connector);
    std::string why;
    EXPECT_FALSE(platform::gnome::PlanSwitch(state, c.connector, c.mode, why));
    EXPECT_EQ(why, c.why);
  }
}

TEST(GnomeSwitchPlan, TheLayoutModeIsPassedBackWhereItMayChange) {
  State state = Reading({{0, 0, 1, 0, true, {"A"}}}, platform::gnome::kLayoutLogical);
  // Reading leaves this flag alone, so the plans above carry no layout mode. With it set, the plan
  // has to hold the layout it was read with; an empty optional would compare unequal below.
  state.supportsChangingLayoutMode = true;
  std::string why;
  const auto plan = platform::gnome::PlanSwitch(state, "A", "1280x720@60.000", why);
  ASSERT_TRUE(plan) << why;
  EXPECT_EQ(plan->layoutMode, platform::gnome::kLayoutLogical);
}

}  // namespace
