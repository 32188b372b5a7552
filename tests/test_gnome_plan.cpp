// The plan of a gnome switch, worked out from a reading of Mutter's configuration with no
// bus: the target takes its new mode, every other monitor keeps its own, and those beyond
// the target's right or bottom edge move with it.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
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
  // The fields not set here keep the defaults of State; a test that needs another value, such as
  // supportsChangingLayoutMode, sets it on the returned reading.
  State state;
  state.serial = 7;
  // The order matters: the growing helper below reaches A as monitors[0] and its two modes as
  // modes[0] and modes[1]. The smaller mode lists scale 1 only, which is what forces the scale to
  // change in the logical layout case.
  state.monitors = {{"A", "", "", "", {Mode(1920, 1080, true), Mode(1280, 720, false, {1.0})}},
                    {"B", "", "", "", {Mode(1280, 1024, true)}},
                    {"C", "", "", "", {Mode(1280, 1024, true)}}};
  state.logicalMonitors = std::move(logical);
  state.layoutMode = layout;
  return state;
}

// Each case shrinks A from 1920x1080 to 1280x720, so upright at scale 1 it loses 640 across and
// 360 down: B at x 1920 goes to 1280, or at y 1080 to 720. On its side A is 1080 wide and becomes
// 720, so B goes from 1080 to 720. In the logical case A was 1920 / 2 = 960 wide and becomes 1280
// / 1, so B moves right, from 960 to 1280, though the mode got smaller.
TEST(GnomeSwitchPlan, EveryOtherMonitorKeepsItsModeAndThoseBeyondTheEdgeMoveWithIt) {
  using A = LogicalMonitorConfig::Assignment;
  struct Case {
    const char* name;
    State state;
    std::vector<LogicalMonitorConfig> expected;
  };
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
      {"turned 270 degrees: on its side too",
       Reading({{0, 0, 1, 3, true, {"A"}}, {1080, 0, 1, 0, false, {"B"}}}),
       {{0, 0, 1, 3, true, {A{"A", "1280x720@60.000"}}}, {720, 0, 1, 0, false, {A{"B", "1280x1024@60.000"}}}}},
      {"flipped and turned 90 degrees: on its side too",
       Reading({{0, 0, 1, 5, true, {"A"}}, {1080, 0, 1, 0, false, {"B"}}}),
       {{0, 0, 1, 5, true, {A{"A", "1280x720@60.000"}}}, {720, 0, 1, 0, false, {A{"B", "1280x1024@60.000"}}}}},
      {"flipped and turned 270 degrees: on its side too",
       Reading({{0, 0, 1, 7, true, {"A"}}, {1080, 0, 1, 0, false, {"B"}}}),
       {{0, 0, 1, 7, true, {A{"A", "1280x720@60.000"}}}, {720, 0, 1, 0, false, {A{"B", "1280x1024@60.000"}}}}},
      {"flipped only, or upside down: the width stays the mode's width",
       Reading({{0, 0, 1, 4, true, {"A"}}, {1920, 0, 1, 2, false, {"B"}}}),
       {{0, 0, 1, 4, true, {A{"A", "1280x720@60.000"}}}, {1280, 0, 1, 2, false, {A{"B", "1280x1024@60.000"}}}}},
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
    const auto plan = platform::gnome::PlanSwitch(c.state, "A", "1280x720@60.000", why);
    ASSERT_TRUE(plan) << why;
    // Compares whole configurations in order, so the plan has to list the logical monitors as the
    // reading does, with the transform and primary flag carried over.
    EXPECT_EQ(plan->logicalMonitors, c.expected);
    EXPECT_FALSE(plan->layoutMode);  // this Mutter does not let it change
  }
}

// Positions near the end of 32 bits, A growing from 1280x720 to 1920x1080: the sums are
// worked out in 64 bits, and a layout that would not fit is refused rather than sent with
// a wrapped position.
TEST(GnomeSwitchPlan, ALayoutBeyondThe32BitCoordinatesIsRefused) {
  constexpr int kMax = std::numeric_limits<int>::max();
  // Starts from the same reading but marks 1280x720 as A's current mode, so that asking for
  // 1920x1080 adds 640 to the width and 360 to the height.
  const auto growing = [](std::vector<LogicalMonitor> logical,
                          std::uint32_t layout = platform::gnome::kLayoutPhysical) {
    State state = Reading(std::move(logical), layout);
    state.monitors[0].modes[0].current = false;
    state.monitors[0].modes[1].current = true;
    return state;
  };
  // The accepted case ends exactly on the limit: B goes from kMax - 1920 to kMax - 1280, and its
  // 1280 pixels then reach kMax. In the far edge case B would start at kMax - 860, which fits, but
  // end at kMax + 420, so checking positions alone would not be enough.
  const struct {
    const char* name;
    State state;
    std::optional<int> bX, bY;  // where B goes; none: refused
  } cases[] = {
      {"B to the right pushed past the last x",
       growing({{0, 0, 1, 0, true, {"A"}}, {kMax - 1000, 0, 1, 0, false, {"B"}}})},
      {"B below pushed past the last y", growing({{0, 0, 1, 0, true, {"A"}}, {0, kMax - 200, 1, 0, false, {"B"}}})},
      {"B's far edge pushed past the last x",
       growing({{0, 0, 1, 0, true, {"A"}}, {kMax - 1500, 0, 1, 0, false, {"B"}}})},
      {"A's own far edge past the last x", growing({{kMax - 1500, 0, 1, 0, true, {"A"}}})},
      {"A's edge already past 32 bits, B at 0 left where it is",
       growing({{kMax - 100, 0, 1, 0, true, {"A"}}, {0, 0, 1, 0, false, {"B"}}})},
      {"a scale that makes A larger than the desktop",
       [&] {
         State state = growing({{0, 0, 1e-9, 0, true, {"A"}}}, platform::gnome::kLayoutLogical);
         // The new mode has to list this tiny scale, or the plan could fall back to another one,
         // as it does from 2 to 1 above, and A would keep an ordinary size. At 1e-9 its width is
         // 1920 / 1e-9, about 1.9e12.
         state.monitors[0].modes[0].scales = {1e-9};
         return state;
       }()},
      {"B's far edge on the last x: taken", growing({{0, 0, 1, 0, true, {"A"}}, {kMax - 1920, 0, 1, 0, false, {"B"}}}),
       kMax - 1280, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string why;
    const auto plan = platform::gnome::PlanSwitch(c.state, "A", "1920x1080@60.000", why);
    // bX alone tells whether a plan is expected, so a case that sets it must set bY too. The
    // assertion ends the test on a mismatch, which lets the lines below dereference both.
    ASSERT_EQ(plan.has_value(), c.bX.has_value()) << why;
    if (!plan) {
      EXPECT_EQ(why, "gnome: the layout with monitor 'A' at '1920x1080@60.000' does not fit the desktop's coordinates");
      continue;
    }
    EXPECT_EQ(plan->logicalMonitors[1].x, *c.bX);
    EXPECT_EQ(plan->logicalMonitors[1].y, *c.bY);
  }
  // A's right edge beyond 32 bits while it shrinks back inside them: B, to its left, stays.
  std::string why;
  // A's old edge is kMax - 1500 + 1920 = kMax + 420 and its new one kMax - 220. Wrapped to 32 bits
  // the old edge would be negative, and B at 0 would seem to lie beyond it and be moved.
  const auto plan = platform::gnome::PlanSwitch(
      Reading({{kMax - 1500, 0, 1, 0, true, {"A"}}, {0, 0, 1, 0, false, {"B"}}}), "A", "1280x720@60.000", why);
  ASSERT_TRUE(plan) << why;
  EXPECT_EQ(plan->logicalMonitors[1].x, 0);
}

TEST(GnomeSwitchPlan, NoPlanForAMonitorThatIsOffMissingOrWithoutTheMode) {
  const State state = Reading({{0, 0, 1, 0, true, {"A"}}, {1920, 0, 1, 0, false, {"B"}}});
  // C is asked for a mode it does list, so being off is the sole ground for refusing it; D is in
  // no list at all.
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
  state.supportsChangingLayoutMode = true;
  std::string why;
  const auto plan = platform::gnome::PlanSwitch(state, "A", "1280x720@60.000", why);
  ASSERT_TRUE(plan) << why;
  EXPECT_EQ(plan->layoutMode, platform::gnome::kLayoutLogical);
}

// A scale as a person writes it names the mode's fractional one within a 512th; further
// off, it goes to Mutter as it is, for Mutter to refuse in its words.
TEST(GnomeSwitchPlan, AScaleNamesTheModesOwnWhereItIsCloseEnough) {
  MonitorMode mode;
  mode.scales = {1.0, 1.25, 1.4981273412704468, 1.7467248439788818, 2.0};
  // A 512th is about 0.00195. 1.5 lies 0.00187 from 1.4981 and takes it, while 1.75 lies 0.0033
  // from 1.7467 and stays as asked.
  const struct {
    double asked, sent;
  } cases[] = {{1.5, 1.4981273412704468}, {1.498, 1.4981273412704468}, {1.75, 1.75}, {2.0, 2.0}, {1.1, 1.1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asked);
    EXPECT_EQ(platform::gnome::SupportedScale(mode, c.asked), c.sent);
  }
  // With no scales listed there is nothing to match, and the asked value comes back unchanged.
  EXPECT_EQ(platform::gnome::SupportedScale(MonitorMode{}, 1.5), 1.5);
}

}  // namespace
