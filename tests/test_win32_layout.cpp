// The whole configuration on the Windows display services, under Wine on a dummy Xorg
// with two outputs (DUMMY0 1024x768 at 0,0, the primary; DUMMY1 800x600 to its right):
// each layout applied is confirmed by xrandr, another X client, which the Linux test
// that started this program asks for us (kOutsideLayoutQuestion).
//
// Wine's SetDisplayConfig is a stub (success, nothing applied) and it ignores
// CDS_SET_PRIMARY, so this shows the device-by-device way: places, on and off, the
// primary moved (the origin moves with it), and the system's own refusal of a turn the
// dummy cannot make.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "outside_screen.h"
#include "platform/layout_policy.h"
#include "platform/platform.h"

namespace {

using platform::ApplyHow;
using platform::Configuration;
using platform::OutputInfo;
using platform::SwitchKind;
using platform::SwitchResult;

constexpr const char kOutsideLayoutQuestion[] = "@@korvane-outside-layout?";

// What the outside sees: "DUMMY0 1024x768+0+0 primary;DUMMY1 800x600+1024+0", as the
// Linux test reads xrandr, and the server's time of its last configuration change.
struct Outside {
  std::string layout;
  std::string changed;
};
Outside AskOutside() {
  const std::optional<std::string> answer = testsupport::AskOutside(kOutsideLayoutQuestion);
  if (!answer) return {"<no answer from outside>", {}};
  const std::size_t bar = answer->find('|');
  if (bar == std::string::npos) return {*answer, {}};
  return {answer->substr(0, bar), answer->substr(bar + 1)};
}
std::string OutsideLayout() { return AskOutside().layout; }

constexpr const char kStart[] = "DUMMY0 1024x768+0+0 primary;DUMMY1 800x600+1024+0";

class Win32LayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetPlatform(nullptr);
    ASSERT_TRUE(testsupport::OutsideScreenAnswers()) << "run by the Linux test, which answers for xrandr";
    ASSERT_EQ(OutsideLayout(), kStart);
    start_ = Display().ReadConfiguration();
    ASSERT_EQ(start_.outputs.size(), 2u);
  }
  // Back to the two side by side, by the policy's own way back.
  void TearDown() override {
    const SwitchResult back = platform::GoBackToLayout(Display(), start_);
    EXPECT_TRUE(back.Done()) << back.reason;
    EXPECT_EQ(OutsideLayout(), kStart);
    platform::SetPlatform(nullptr);
  }
  static platform::DisplaySystem& Display() { return platform::CurrentPlatform().Display(); }
  SwitchResult Apply(const Configuration& wanted, ApplyHow how = ApplyHow::Apply) {
    return platform::ApplyLayout(Display(), Display().ReadConfiguration(), wanted, how);
  }

  Configuration start_;
};

// Each device as the system shows it: its monitor, its listed mode with the driver's
// record, its place; the capabilities as far as Wine goes.
TEST_F(Win32LayoutTest, ReadsEveryDeviceAndSaysWhatWineLetsItChange) {
  const OutputInfo& one = start_.outputs[0];
  const OutputInfo& two = start_.outputs[1];
  EXPECT_EQ(one.name, "\\\\.\\DISPLAY1");
  EXPECT_EQ(two.name, "\\\\.\\DISPLAY2");
  EXPECT_EQ(platform::DescribeLayout(one), "\\\\.\\DISPLAY1 1024x768 32 bpp @ 47.00 Hz at 0,0 scale 1 normal primary");
  EXPECT_EQ(platform::DescribeLayout(two), "\\\\.\\DISPLAY2 800x600 32 bpp @ 53.00 Hz at 1024,0 scale 1 normal");
  for (const OutputInfo& output : start_.outputs) {
    SCOPED_TRACE(output.name);
    EXPECT_TRUE(output.connected);
    EXPECT_FALSE(output.model.empty());
    ASSERT_TRUE(output.mode);
    EXPECT_NE(output.mode->native, nullptr) << "the mode is the listed one, with the driver's record";
    EXPECT_EQ(output.mode->output, output.name);
  }
  const platform::LayoutCapabilities can = Display().Layout();
  EXPECT_TRUE(can.modes && can.positions && can.rotation && can.onOff && can.originAtPrimary);
  EXPECT_FALSE(can.scale || can.reflection || can.mirror);
  // Wine's SetDisplayConfig is a stub: device by device, nothing to test with, and the
  // X server's primary stays primary.
  EXPECT_FALSE(can.oneStep);
  EXPECT_FALSE(can.tests);
  EXPECT_FALSE(can.primary);
}

TEST_F(Win32LayoutTest, PlacesTheSecondBelowThenLeftOfTheFirst) {
  Configuration wanted = start_;
  platform::PlaceBeside(wanted.outputs[1], wanted.outputs[0], platform::Side::Below, false);
  SwitchResult result = Apply(wanted);
  ASSERT_TRUE(result.Done()) << result.reason;
  EXPECT_EQ(OutsideLayout(), "DUMMY0 1024x768+0+0 primary;DUMMY1 800x600+0+768");

  // Left of the primary: the desktop reaches left of the origin, X's root begins there.
  platform::PlaceBeside(wanted.outputs[1], wanted.outputs[0], platform::Side::LeftOf, false);
  result = Apply(wanted);
  ASSERT_TRUE(result.Done()) << result.reason;
  EXPECT_EQ(OutsideLayout(), "DUMMY0 1024x768+800+0 primary;DUMMY1 800x600+0+0");
  const Configuration now = Display().ReadConfiguration();
  EXPECT_EQ(now.outputs[1].x, -800);
  EXPECT_EQ(now.outputs[1].y, 0);
}

TEST_F(Win32LayoutTest, TurnsTheSecondOffAndOnAgain) {
  Configuration wanted = start_;
  wanted.outputs[1].enabled = false;
  wanted.outputs[1].mode.reset();
  SwitchResult result = Apply(wanted);
  ASSERT_TRUE(result.Done()) << result.reason;
  EXPECT_EQ(OutsideLayout(), "DUMMY0 1024x768+0+0 primary;DUMMY1 off");
  const Configuration off = Display().ReadConfiguration();
  ASSERT_EQ(off.outputs.size(), 2u);
  EXPECT_FALSE(off.outputs[1].enabled);
  EXPECT_FALSE(off.outputs[1].mode);

  // On again, with the mode it had, where it was.
  result = Apply(start_);
  ASSERT_TRUE(result.Done()) << result.reason;
  EXPECT_EQ(OutsideLayout(), kStart);
}

// The primary's corner is the origin: the primary placed below the other moves the other
// above 0,0, and X's root then begins at the other.
TEST_F(Win32LayoutTest, MovingThePrimaryMovesTheOrigin) {
  Configuration wanted = start_;
  wanted.outputs[1].x = 0;
  platform::PlaceBeside(wanted.outputs[0], wanted.outputs[1], platform::Side::Below, false);
  ASSERT_EQ(wanted.outputs[0].y, 600);
  const SwitchResult result = Apply(wanted);
  ASSERT_TRUE(result.Done()) << result.reason;
  EXPECT_EQ(OutsideLayout(), "DUMMY0 1024x768+0+600 primary;DUMMY1 800x600+0+0");
  const Configuration now = Display().ReadConfiguration();
  EXPECT_EQ(platform::DescribeLayout(now.outputs[0]),
            "\\\\.\\DISPLAY1 1024x768 32 bpp @ 47.00 Hz at 0,0 scale 1 normal primary");
  EXPECT_EQ(now.outputs[1].x, 0);
  EXPECT_EQ(now.outputs[1].y, -600);
}

// What the system refuses comes back with its code, and no device changed: every device
// is tested before the first is applied.
TEST_F(Win32LayoutTest, ATurnTheDummyCannotMakeIsRefusedWithTheSystemsCodeAndNothingChanges) {
  Configuration wanted = start_;
  wanted.outputs[0].mode->width = 800;
  wanted.outputs[0].mode->height = 600;
  wanted.outputs[0].mode->native.reset();
  wanted.outputs[0].mode->refreshMilliHz = 0;
  wanted.outputs[1].transform = platform::Transform::Rotate90;
  const Outside before = AskOutside();
  ASSERT_FALSE(before.changed.empty());
  const SwitchResult result = Apply(wanted);
  EXPECT_EQ(result.kind, SwitchKind::BadMode);
  EXPECT_EQ(result.systemCode, -2);  // DISP_CHANGE_BADMODE
  EXPECT_EQ(result.reason, "win32: ChangeDisplaySettingsExA answered -2 for \\\\.\\DISPLAY2");
  // Not even switched and put back: the server's configuration did not change at all.
  const Outside after = AskOutside();
  EXPECT_EQ(after.layout, kStart);
  EXPECT_EQ(after.changed, before.changed);

  // What the capabilities leave out is refused before anything is asked.
  wanted = start_;
  wanted.outputs[1].x = 0;
  wanted.outputs[1].y = 768;
  const SwitchResult test = Apply(wanted, ApplyHow::Test);
  EXPECT_EQ(test.kind, SwitchKind::NotSupported);
  EXPECT_EQ(test.reason, "win32: this display cannot test a layout without applying it");
  wanted = start_;
  wanted.outputs[0].primary = false;
  wanted.outputs[1].primary = true;
  const SwitchResult primary = Apply(wanted);
  EXPECT_EQ(primary.kind, SwitchKind::NotSupported);
  EXPECT_EQ(primary.reason, "win32: cannot make another output than \\\\.\\DISPLAY1 primary");
  EXPECT_EQ(OutsideLayout(), kStart);
}

}  // namespace
