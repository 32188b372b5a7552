// The policy of a whole configuration (layout_policy.h), over the scripted display with
// two outputs, whose log keeps every configuration it was asked to apply.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/layout_policy.h"
#include "platform/scripted_display.h"
#include "scripted_screen.h"

namespace {

using platform::ApplyHow;
using platform::Configuration;
using platform::OutputInfo;
using platform::SwitchKind;
using platform::Transform;

// DUMMY0 shows 1024x768 at 0,0; DUMMY1 800x600 at 1024,0; each lists 1024x768 and 800x600.
std::shared_ptr<platform::ScriptedDisplay> TwoOutputs() {
  auto display = testsupport::ScriptedScreen(
      1024, 768, 32, {platform::MakeDevMode(1024, 768, 32, 60), platform::MakeDevMode(800, 600, 32, 60)});
  display->name = "DUMMY0";
  platform::ScriptedDisplay::Output second;
  second.name = "DUMMY1";
  second.x = 1024;
  second.modes = display->modes;
  second.width = 800;
  second.height = 600;
  second.bitsPerPixel = 32;
  display->others.push_back(second);
  return display;
}

OutputInfo& Named(Configuration& configuration, const std::string& name) {
  for (OutputInfo& output : configuration.outputs)
    if (output.name == name) return output;
  throw std::runtime_error("no output " + name);
}

TEST(LayoutPolicyTest, AnAppliedLayoutIsReadBackWhole) {
  auto display = TwoOutputs();
  const Configuration from = display->ReadConfiguration();
  Configuration wanted = from;
  OutputInfo& second = Named(wanted, "DUMMY1");
  second.mode->width = 1024;  // by its numbers: the display's own record is found
  second.mode->height = 768;
  second.mode->native = nullptr;
  second.transform = Transform::Rotate90;
  second.scale = 2;
  platform::PlaceBeside(second, Named(wanted, "DUMMY0"), platform::Side::Below, true);
  second.primary = true;
  Named(wanted, "DUMMY0").primary = false;

  const platform::SwitchResult result = platform::ApplyLayout(*display, from, wanted, ApplyHow::Apply);
  ASSERT_TRUE(result.Done()) << result.reason;
  ASSERT_EQ(display->applies.size(), 1u);
  const Configuration now = display->ReadConfiguration();
  const OutputInfo& shown = now.outputs[1];
  EXPECT_EQ(shown.x, 0);
  EXPECT_EQ(shown.y, 768);
  EXPECT_EQ(shown.mode->width, 1024);
  EXPECT_EQ(shown.transform, Transform::Rotate90);
  EXPECT_DOUBLE_EQ(shown.scale, 2);
  EXPECT_TRUE(shown.primary);
  EXPECT_FALSE(now.outputs[0].primary);
}

// What the display cannot do is refused before it is asked anything, naming the output
// and the field; so is a layout with every output off, unless allowed.
TEST(LayoutPolicyTest, WhatTheDisplayCannotDoIsRefusedBeforeAnyApply) {
  struct Case {
    const char* what;
    void (*limit)(platform::LayoutCapabilities&);
    void (*change)(Configuration&);
    ApplyHow how;
    bool allowAllOff;
    SwitchKind kind;
    const char* reason;
  };
  const Case cases[] = {
      {"no scale", [](platform::LayoutCapabilities& c) { c.scale = false; },
       [](Configuration& w) { w.outputs[1].scale = 1.5; }, ApplyHow::Apply, false, SwitchKind::NotSupported,
       "scripted: cannot scale DUMMY1"},
      {"no reflection", [](platform::LayoutCapabilities& c) { c.reflection = false; },
       [](Configuration& w) { w.outputs[0].transform = Transform::Flipped; }, ApplyHow::Apply, false,
       SwitchKind::NotSupported, "scripted: cannot reflect DUMMY0"},
      {"no primary", [](platform::LayoutCapabilities& c) { c.primary = false; },
       [](Configuration& w) { w.outputs[1].primary = true; }, ApplyHow::Apply, false, SwitchKind::NotSupported,
       "scripted: cannot make DUMMY1 primary"},
      {"no test", [](platform::LayoutCapabilities& c) { c.tests = false; },
       [](Configuration& w) { w.outputs[1].x = 0; }, ApplyHow::Test, false, SwitchKind::NotSupported,
       "scripted: this display cannot test a layout without applying it"},
      {"all off", [](platform::LayoutCapabilities&) {},
       [](Configuration& w) {
         for (OutputInfo& o : w.outputs) o.enabled = false;
       },
       ApplyHow::Apply, false, SwitchKind::Refused, "scripted: that would turn every output off"},
      {"an output more", [](platform::LayoutCapabilities&) {},
       [](Configuration& w) { w.outputs.push_back(w.outputs[0]); }, ApplyHow::Apply, true,
       SwitchKind::NotSupported, "scripted: outputs cannot be added or taken away, only configured"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto display = TwoOutputs();
    c.limit(display->layout);
    const Configuration from = display->ReadConfiguration();
    Configuration wanted = from;
    c.change(wanted);
    const platform::SwitchResult result = platform::ApplyLayout(*display, from, wanted, c.how, c.allowAllOff);
    EXPECT_EQ(result.kind, c.kind);
    EXPECT_EQ(result.reason, c.reason);
    EXPECT_TRUE(display->applies.empty());
  }
}

// A system that answers done and changes nothing is caught by the read-back.
TEST(LayoutPolicyTest, ADoneThatTheDisplayDoesNotShowIsRefused) {
  class SaysDone : public platform::ScriptedDisplay {
   public:
    platform::SwitchResult ApplyConfiguration(const Configuration&, const Configuration&, ApplyHow) override {
      return {};
    }
  };
  auto display = std::make_shared<SaysDone>();
  *static_cast<platform::ScriptedDisplay*>(display.get()) = *TwoOutputs();
  const Configuration from = display->ReadConfiguration();
  Configuration wanted = from;
  wanted.outputs[1].x = 2000;
  const platform::SwitchResult result = platform::ApplyLayout(*display, from, wanted, ApplyHow::Apply);
  EXPECT_EQ(result.kind, SwitchKind::Refused);
  EXPECT_EQ(result.reason,
            "scripted: asked for DUMMY1 800x600 32 bpp @ 60.00 Hz at 2000,0 scale 1 normal, the display shows "
            "DUMMY1 800x600 32 bpp @ 60.00 Hz at 1024,0 scale 1 normal");
}

// A test asks the system and changes nothing; the system's refusal comes back as it is.
TEST(LayoutPolicyTest, ATestChangesNothingAndPassesTheSystemsAnswerOn) {
  auto display = TwoOutputs();
  const Configuration from = display->ReadConfiguration();
  Configuration wanted = from;
  wanted.outputs[1].x = 0;
  wanted.outputs[1].y = 768;
  ASSERT_TRUE(platform::ApplyLayout(*display, from, wanted, ApplyHow::Test).Done());
  EXPECT_EQ(display->ReadConfiguration().outputs[1].x, 1024);
  display->applyResults.push_back({SwitchKind::Refused, "scripted: overlapping", std::nullopt});
  const platform::SwitchResult refused = platform::ApplyLayout(*display, from, wanted, ApplyHow::Test);
  EXPECT_EQ(refused.kind, SwitchKind::Refused);
  EXPECT_EQ(refused.reason, "scripted: overlapping");
  ASSERT_EQ(display->applies.size(), 2u);
  EXPECT_EQ(display->applies[1].second, ApplyHow::Test);
}

// A layout kept by its numbers comes back whole: the output that was off goes off again,
// the one that moved goes back, each mode through its output's own listed mode.
TEST(LayoutPolicyTest, ALayoutKeptByItsNumbersComesBackWhole) {
  auto display = TwoOutputs();
  Configuration saved = display->ReadConfiguration();
  saved.native = nullptr;
  for (OutputInfo& output : saved.outputs)
    if (output.mode) output.mode->native = nullptr;

  Configuration changed = display->ReadConfiguration();
  changed.outputs[0].x = 800;
  changed.outputs[1].x = 0;
  changed.outputs[1].mode->width = 1024;
  changed.outputs[1].mode->height = 768;
  ASSERT_TRUE(platform::ApplyLayout(*display, display->ReadConfiguration(), changed, ApplyHow::Apply).Done());

  const platform::SwitchResult back = platform::GoBackToLayout(*display, saved);
  ASSERT_TRUE(back.Done()) << back.reason;
  Configuration now = display->ReadConfiguration();
  for (const OutputInfo& kept : saved.outputs)
    EXPECT_TRUE(platform::SameLayout(Named(now, kept.name), kept)) << platform::DescribeLayout(Named(now, kept.name));

  // An output turned off comes back on, and one that was off goes off again.
  Configuration off = display->ReadConfiguration();
  Named(off, "DUMMY1").enabled = false;
  Named(off, "DUMMY1").mode.reset();
  ASSERT_TRUE(platform::ApplyLayout(*display, display->ReadConfiguration(), off, ApplyHow::Apply).Done());
  now = display->ReadConfiguration();
  EXPECT_FALSE(Named(now, "DUMMY1").enabled);
  ASSERT_TRUE(platform::GoBackToLayout(*display, saved).Done());
  now = display->ReadConfiguration();
  EXPECT_TRUE(Named(now, "DUMMY1").enabled);
}

// A layout that reaches left of the origin is moved whole to start at 0,0.
TEST(LayoutPolicyTest, ALayoutLeftOfTheOriginIsMovedWholeToStartThere) {
  auto display = TwoOutputs();
  display->layout.negativePlaces = false;
  const Configuration from = display->ReadConfiguration();
  Configuration wanted = from;
  platform::PlaceBeside(Named(wanted, "DUMMY1"), Named(wanted, "DUMMY0"), platform::Side::LeftOf, false);
  ASSERT_EQ(Named(wanted, "DUMMY1").x, -800);
  ASSERT_TRUE(platform::ApplyLayout(*display, from, wanted, ApplyHow::Apply).Done());
  ASSERT_EQ(display->applies.size(), 1u);
  Configuration applied = display->applies[0].first;
  EXPECT_EQ(Named(applied, "DUMMY1").x, 0);
  EXPECT_EQ(Named(applied, "DUMMY0").x, 800);
}

// A place beside another counts both outputs' new sizes: turned, and over the scale
// where places are logical.
TEST(LayoutPolicyTest, APlaceBesideAnotherCountsBothNewSizes) {
  OutputInfo target;
  target.name = "A";
  target.enabled = true;
  target.x = 100;
  target.y = 50;
  target.mode = platform::DisplayMode{1920, 1080};
  target.scale = 2;
  OutputInfo mover = target;
  mover.name = "B";
  mover.mode = platform::DisplayMode{1280, 1024};
  mover.scale = 1;
  mover.transform = Transform::Rotate270;
  struct Case {
    platform::Side side;
    bool logical;
    int x, y;
  };
  const Case cases[] = {
      {platform::Side::RightOf, true, 100 + 960, 50}, {platform::Side::RightOf, false, 100 + 1920, 50},
      {platform::Side::LeftOf, true, 100 - 1024, 50}, {platform::Side::Below, true, 100, 50 + 540},
      {platform::Side::Above, false, 100, 50 - 1280},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.side));
    OutputInfo placed = mover;
    platform::PlaceBeside(placed, target, c.side, c.logical);
    EXPECT_EQ(placed.x, c.x);
    EXPECT_EQ(placed.y, c.y);
  }
}

}  // namespace
