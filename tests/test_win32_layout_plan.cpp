// The steps a whole configuration takes on Windows (win32/layout_plan.h): plain values,
// so they are checked here, away from the system.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "layout_plan.h"

namespace {

using platform::Configuration;
using platform::OutputInfo;
using platform::Transform;
using platform::win32::DeviceStep;
using platform::win32::PlanLayout;

// Builds an attached 32-bit, 60 Hz output with its transform left at the default, so a case that
// changes one field differs from the start in that field alone.
OutputInfo Device(const char* name, int width, int height, int x, int y, bool primary = false) {
  OutputInfo output;
  output.name = name;
  output.enabled = true;
  output.primary = primary;
  output.x = x;
  output.y = y;
  platform::DisplayMode mode;
  mode.width = width;
  mode.height = height;
  mode.bitsPerPixel = 32;
  mode.refreshMilliHz = 60000;
  mode.output = name;
  output.mode = mode;
  return output;
}

// DISPLAY1 primary at 0,0 (1024x768), DISPLAY2 to its right (800x600), as the dummy's two
// outputs show them under Wine.
Configuration SideBySide() {
  return {{Device("D1", 1024, 768, 0, 0, true), Device("D2", 800, 600, 1024, 0)}, nullptr};
}

// "D2 800x600 at 0,-600 o0", "D2 off", "D2 ... primary": the steps as one line each.
std::string Steps(const std::vector<DeviceStep>& steps) {
  // Keeps the plan's own order, one line per step, so comparing the text checks the order of the
  // steps as well as their values. A plan with no steps gives an empty string.
  std::ostringstream text;
  for (const DeviceStep& step : steps) {
    text << step.device;
    // A device being detached shows only its name; the mode, place and orientation of such a step
    // are not compared.
    if (!step.attach) {
      text << " off\n";
      continue;
    }
    text << ' ' << step.mode.width << 'x' << step.mode.height << " at " << step.x << ',' << step.y << " o"
         << step.orientation << (step.primary ? " primary" : "") << '\n';
  }
  return text.str();
}

// Expected places are the wanted ones less the wanted primary's corner. With D1 moved to 800,0 and
// D2 left at 1024,0, D2 lands at 1024 - 800 = 224,0, and D1, back at 0,0 with its old mode, needs
// no step. With D2 made primary at 1024,0, D1 goes to 0 - 1024 = -1024,0.
TEST(Win32LayoutPlan, MovesTheDesktopSoThatThePrimaryIsTheOriginAndOrdersTheSteps) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing; each edits the
    // configuration it is handed.
    void (*change)(Configuration&);
    const char* steps;
  };
  const Case cases[] = {
      {"nothing changes", [](Configuration&) {}, ""},
      {"placed below", [](Configuration& c) { c.outputs[1].x = 0, c.outputs[1].y = 768; }, "D2 800x600 at 0,768 o0\n"},
      {"the primary moved below: the other goes above the origin",
       [](Configuration& c) { c.outputs[0].y = 600, c.outputs[1].x = 0, c.outputs[1].y = 0; },
       "D2 800x600 at 0,-600 o0\n"},
      {"the primary moved right alone: the other moves left of it",
       [](Configuration& c) { c.outputs[0].x = 800; }, "D2 800x600 at 224,0 o0\n"},
      {"another made primary: it first, at the origin",
       [](Configuration& c) { c.outputs[0].primary = false, c.outputs[1].primary = true; },
       "D2 800x600 at 0,0 o0 primary\nD1 1024x768 at -1024,0 o0\n"},
      {"turned off", [](Configuration& c) { c.outputs[1].enabled = false, c.outputs[1].mode.reset(); }, "D2 off\n"},
      {"turned off, the primary's mode changed: the one off first",
       [](Configuration& c) {
         // D2 keeps its mode here and is only disabled, yet the step is still a detach: the
         // enabled flag decides, not the presence of a mode.
         c.outputs[1].enabled = false, c.outputs[0].mode->width = 800, c.outputs[0].mode->height = 600;
       },
       "D2 off\nD1 800x600 at 0,0 o0 primary\n"},
      {"turned a quarter: the mode stays the monitor's",
       [](Configuration& c) { c.outputs[1].transform = Transform::Rotate90; }, "D2 800x600 at 1024,0 o1\n"},
      {"upside down", [](Configuration& c) { c.outputs[1].transform = Transform::Rotate180; },
       "D2 800x600 at 1024,0 o2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy for each case, so no change carries over into the next one.
    Configuration wanted = SideBySide();
    c.change(wanted);
    const platform::win32::LayoutPlan plan = PlanLayout(SideBySide(), wanted);
    // An empty reason means the plan was accepted. It is checked apart from the steps because a
    // refused plan has no steps either, just like the case where nothing changes.
    EXPECT_EQ(plan.whyNot, "");
    EXPECT_EQ(Steps(plan.steps), c.steps);
  }
}

// A device turned on takes the mode asked for, else the one it was read with.
TEST(Win32LayoutPlan, ADeviceTurnedOnTakesTheModeAskedForOrTheOneItHad) {
  Configuration from = SideBySide();
  from.outputs[1].enabled = false;
  Configuration wanted = SideBySide();
  EXPECT_EQ(Steps(PlanLayout(from, wanted).steps), "D2 800x600 at 1024,0 o0\n");
  // With no mode left on the side that was read, 640x480 can only come from the wanted
  // configuration. The place is still the wanted 1024,0.
  from.outputs[1].mode.reset();
  wanted.outputs[1].mode->width = 640;
  wanted.outputs[1].mode->height = 480;
  EXPECT_EQ(Steps(PlanLayout(from, wanted).steps), "D2 640x480 at 1024,0 o0\n");
}

TEST(Win32LayoutPlan, RefusesWhatWindowsCannotShowWithNothingToApply) {
  struct Case {
    const char* what;
    // Both sides can be edited, since one refusal depends on how the device was read as well as on
    // what is wanted.
    void (*change)(Configuration& from, Configuration& wanted);
    const char* why;
  };
  const Case cases[] = {
      {"the primary turned off",
       [](Configuration&, Configuration& w) { w.outputs[0].enabled = false; },
       "win32: the primary display device D1 stays attached; make another one primary first"},
      {"mirrored", [](Configuration&, Configuration& w) { w.outputs[1].transform = Transform::Flipped90; },
       "win32: D2 cannot show a mirrored picture"},
      {"two primaries", [](Configuration&, Configuration& w) { w.outputs[1].primary = true; },
       "win32: only one display device can be primary, not D1 and D2"},
      {"turned on without any mode",
       [](Configuration& f, Configuration& w) {
         // D2 starts detached and has no mode on either side, so there is nothing to attach it
         // with.
         f.outputs[1].enabled = false, f.outputs[1].mode.reset(), w.outputs[1].mode.reset();
       },
       "win32: D2 needs a mode to be turned on"},
      {"devices renamed", [](Configuration&, Configuration& w) { w.outputs[1].name = "D3"; },
       "win32: the devices changed since they were read"},
      {"a device gone", [](Configuration&, Configuration& w) { w.outputs.pop_back(); },
       "win32: the devices changed since they were read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Configuration from = SideBySide();
    Configuration wanted = SideBySide();
    c.change(from, wanted);
    const platform::win32::LayoutPlan plan = PlanLayout(from, wanted);
    EXPECT_EQ(plan.whyNot, c.why);
    // A refusal carries no partial plan, so a caller that walks the steps regardless changes no
    // device.
    EXPECT_TRUE(plan.steps.empty());
  }
}

TEST(Win32LayoutPlan, OrientationsAreWindowsQuarterTurnsAndNoReflection) {
  // Goes through the eight transforms by number. The unreflected ones must have the same numbers
  // as the Windows orientations, as Rotate90 is 1 and Rotate180 is 2, so reordering the enum would
  // fail here.
  for (int i = 0; i < 8; ++i) {
    const auto transform = static_cast<Transform>(i);
    SCOPED_TRACE(platform::TransformName(transform));
    const std::optional<unsigned> orientation = platform::win32::OrientationOf(transform);
    if (platform::Reflected(transform)) {
      EXPECT_FALSE(orientation);
      continue;
    }
    // Stops the test before the value is read, because dereferencing an empty optional is
    // undefined.
    ASSERT_TRUE(orientation);
    EXPECT_EQ(*orientation, static_cast<unsigned>(i));
    EXPECT_EQ(platform::win32::TransformOfOrientation(*orientation), transform);
  }
  // Windows orientations run from 0 to 3; a number outside them reads as Normal.
  EXPECT_EQ(platform::win32::TransformOfOrientation(7), Transform::Normal);
}

}  // namespace
