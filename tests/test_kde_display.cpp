// The wayland backend on a fake KWin: kde_output_device_v2 read, switches through
// kde_output_management_v2, and every fault of the compositor a clear result.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "fake_compositor.h"
#include "fake_kde_output.h"
#include "fake_wlr_output.h"
#include "platform/display_system.h"
#include "platform/platform.h"
#include "wayland/wayland_platform.h"

namespace {

using platform::DisplayMode;
using platform::SwitchKind;
using testsupport::FakeAnswer;
using testsupport::FakeHead;
using testsupport::FakeMode;

// A disabled device first, so the display is the second; 59.94 Hz modes, one size at
// two refreshes, a preferred mode.
std::vector<FakeHead> Heads() {
  FakeHead off;
  off.name = "DP-1";
  off.enabled = false;
  // Mode entries are width, height, refresh in millihertz and, where given, the preferred flag.
  // The mode matters although the head is off: the test that lights DP-1 takes it as Modes()[0]
  // and expects 1024x768@60000.
  off.modes = {{1024, 768, 60000, true}};
  FakeHead main;
  main.name = "HDMI-A-1";
  main.make = "Korvane";
  main.model = "Fake 1";
  main.serial = "0001";
  // The tests index this list: [0] is the mode at start, [1] a listed 32-bit mode, [3] the target
  // of the fault cases. The two 1280x720 entries differ by 60 mHz alone, so a switch that matched
  // on size would leave the wrong refresh in the fake's record.
  main.modes = {{1920, 1080, 60000, true}, {1280, 720, 60000}, {1280, 720, 59940}, {800, 600, 60317}};
  main.current = 0;
  FakeHead side;
  side.name = "DP-2";
  side.x = 1920;
  side.y = 40;
  // The reading test expects a ScreenSize width of 768 for this head: the quarter turn swaps the
  // sides of 1024x768, while the scale set here does not divide them.
  side.scale256 = 512;
  side.transform = 1;
  side.modes = {{1024, 768, 60004}};
  side.current = 0;
  return {off, main, side};
}

// Gives each test its own fake compositor with the three heads, and points WAYLAND_DISPLAY at its
// socket. No client connects during SetUp; a test calls Open when it is ready, so it can script
// the compositor's answers first.
class KdeDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    compositor_ = testsupport::FakeCompositor::Start(&why);
    // A fatal assertion, because the next statement dereferences compositor_.
    ASSERT_TRUE(compositor_) << why;
    output_ = std::make_unique<testsupport::FakeKdeOutput>(*compositor_, Heads());
    // libwayland takes an inherited connection from WAYLAND_SOCKET before it looks at
    // WAYLAND_DISPLAY, so a value left in the environment would bypass the fake.
    unsetenv("WAYLAND_SOCKET");
    display_env_ = std::make_unique<testsupport::ScopedEnvironmentVariable>("WAYLAND_DISPLAY", compositor_->SocketPath());
  }
  // The client goes first, then the fake device built on *compositor_; the compositor itself
  // outlives both and is destroyed with the fixture's members.
  void TearDown() override {
    display_.reset();
    output_.reset();
  }

  // Opens a connection and keeps it in display_, replacing the one held before. The reference
  // returned holds until the next Open or reset of display_. A failure throws, since googletest's
  // ASSERT macros need a void function and there is no display to return a reference to.
  platform::DisplaySystem& Open() {
    std::string why;
    display_ = platform::OpenWaylandDisplay(why);
    EXPECT_TRUE(display_) << why;
    if (!display_) throw std::runtime_error(why);
    return *display_;
  }

  // Reads the compositor's side, not the client's, so a test can compare what was really applied
  // with what the backend reports. The form is "800x600@60317", in millihertz.
  std::string Shown(const std::string& name) {
    for (const FakeHead& head : output_->Heads()) {
      if (head.name != name) continue;
      // Checked before the index below: a negative current means that no mode is shown, and would
      // read outside modes.
      if (!head.enabled || head.current < 0) return "off";
      const FakeMode& mode = head.modes[head.current];
      return std::to_string(mode.width) + "x" + std::to_string(mode.height) + "@" + std::to_string(mode.refreshMilliHz);
    }
    return "no head";
  }

  // Declared first so that it is destroyed last: output_ was built with a reference to this
  // compositor.
  std::unique_ptr<testsupport::FakeCompositor> compositor_;
  std::unique_ptr<testsupport::FakeKdeOutput> output_;
  std::unique_ptr<testsupport::ScopedEnvironmentVariable> display_env_;
  std::shared_ptr<platform::DisplaySystem> display_;
};

TEST_F(KdeDisplayTest, ReadsTheFirstEnabledDeviceItsModesAndEveryDevice) {
  platform::DisplaySystem& display = Open();
  EXPECT_EQ(display.Name(), std::string("kde"));
  EXPECT_EQ(display.Description(), "kde on " + compositor_->SocketPath() + ", kde_output_management_v2 version 3");
  const auto can = display.Capabilities();
  EXPECT_FALSE(can.customModes);
  EXPECT_FALSE(can.testsModes);
  const std::vector<DisplayMode> modes = display.Modes();
  const FakeMode expected[] = {{1920, 1080, 60000, true}, {1280, 720, 60000}, {1280, 720, 59940}, {800, 600, 60317}};
  // Fatal, because the loop indexes expected by the position in modes; the order must match the
  // device's own.
  ASSERT_EQ(modes.size(), std::size(expected));
  for (std::size_t i = 0; i < modes.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(modes[i].width, expected[i].width);
    EXPECT_EQ(modes[i].height, expected[i].height);
    EXPECT_EQ(modes[i].refreshMilliHz, static_cast<std::uint32_t>(expected[i].refreshMilliHz));
    EXPECT_EQ(modes[i].preferred, expected[i].preferred);
    // The fake's modes carry no depth; 32 is what the backend reports for each of them.
    EXPECT_EQ(modes[i].bitsPerPixel, 32);
    EXPECT_EQ(modes[i].output, "HDMI-A-1");
  }
  ASSERT_TRUE(display.Current());
  EXPECT_EQ(display.Current()->width, 1920);

  const auto outputs = display.Outputs();
  ASSERT_EQ(outputs.size(), 3u);
  EXPECT_EQ(outputs[0].name, "DP-1");
  EXPECT_FALSE(outputs[0].enabled);
  EXPECT_FALSE(outputs[0].mode);
  EXPECT_TRUE(outputs[1].enabled);
  EXPECT_TRUE(outputs[1].primary);
  EXPECT_EQ(outputs[1].make, "Korvane");
  EXPECT_EQ(outputs[1].model, "Fake 1");
  EXPECT_EQ(outputs[1].serial, "0001");
  EXPECT_EQ(outputs[2].x, 1920);
  EXPECT_EQ(outputs[2].y, 40);
  EXPECT_FALSE(outputs[2].primary);

  std::string why;
  ASSERT_TRUE(display.SelectOutput("DP-2", why)) << why;
  EXPECT_EQ(display.ScreenSize().width, 768);  // turned a quarter
  EXPECT_FALSE(display.SelectOutput("VGA-9", why));
  EXPECT_EQ(why, "kde: the compositor has no output device named 'VGA-9'");
}

TEST_F(KdeDisplayTest, SwitchesToEachListedModeAndTheCompositorRecordsIt) {
  platform::DisplaySystem& display = Open();
  // The first mode is the one already shown, and it is asked for all the same: four modes give
  // four applied configurations below.
  for (const DisplayMode& mode : display.Modes()) {
    SCOPED_TRACE(platform::DescribeMode(mode));
    const auto result = display.Switch(mode);
    EXPECT_EQ(result.kind, SwitchKind::Done) << result.reason;
    EXPECT_EQ(Shown("HDMI-A-1"), std::to_string(mode.width) + "x" + std::to_string(mode.height) + "@" +
                                     std::to_string(mode.refreshMilliHz));
    EXPECT_EQ(display.Current()->refreshMilliHz, mode.refreshMilliHz);
  }
  const std::vector<std::string> applied = output_->Applied();
  ASSERT_EQ(applied.size(), 4u);
  // Entry 2 belongs to the 59.94 Hz mode. The record names all three heads, which shows that the
  // switch left DP-1 off and DP-2 at its own mode.
  EXPECT_EQ(applied[2], "DP-1 off, HDMI-A-1 1280x720@59940, DP-2 1024x768@60004");
  // Restore goes back to the mode from before the first switch, not to the one before the last,
  // which was 1280x720@59940.
  EXPECT_EQ(display.Restore().kind, SwitchKind::Done);
  EXPECT_EQ(Shown("HDMI-A-1"), "1920x1080@60000");
}

// A mode alone leaves a device that is off as it is (as KWin does): the switch lights it.
TEST_F(KdeDisplayTest, ASwitchOnADeviceThatIsOffLightsItAtTheMode) {
  platform::DisplaySystem& display = Open();
  std::string why;
  ASSERT_TRUE(display.SelectOutput("DP-1", why)) << why;
  EXPECT_FALSE(display.Current());
  // Modes() follows the selected output, so index 0 is now DP-1's single mode and not HDMI-A-1's
  // 1920x1080.
  const auto result = display.Switch(display.Modes()[0]);
  EXPECT_EQ(result.kind, SwitchKind::Done) << result.reason;
  EXPECT_EQ(Shown("DP-1"), "1024x768@60000");
  ASSERT_TRUE(display.Current());
  EXPECT_EQ(display.Current()->width, 1024);
  EXPECT_EQ(output_->Applied(),
            std::vector<std::string>{"DP-1 1024x768@60000, HDMI-A-1 1920x1080@60000, DP-2 1024x768@60004"});
}

TEST_F(KdeDisplayTest, UnlistedModesCustomModesAndTestsAreRefusedWithoutAsking) {
  platform::DisplaySystem& display = Open();
  DisplayMode unlisted;
  unlisted.width = 1600;
  unlisted.height = 900;
  auto result = display.Switch(unlisted);
  EXPECT_EQ(result.kind, SwitchKind::BadMode);
  EXPECT_EQ(result.reason, "kde: output HDMI-A-1 lists no mode 1600x900");
  // The size and refresh are listed; the depth of 16 alone makes this a bad mode.
  DisplayMode deeper = display.Modes()[1];
  deeper.bitsPerPixel = 16;
  EXPECT_EQ(display.Switch(deeper).kind, SwitchKind::BadMode);
  result = display.SwitchCustom(1600, 900, 60000);
  EXPECT_EQ(result.kind, SwitchKind::NotSupported);
  EXPECT_EQ(result.reason, "kde: kde_output_management_v2 has no custom modes; only the modes an output lists");
  result = display.Test(display.Modes()[1]);
  EXPECT_EQ(result.kind, SwitchKind::NotSupported);
  EXPECT_EQ(result.reason, "kde: kde_output_management_v2 cannot test a mode without applying it");
  EXPECT_TRUE(output_->Applied().empty());
  // Counts the protocol request itself. An empty Applied() would not notice a configuration that
  // was created and then dropped without being applied.
  EXPECT_EQ(compositor_->Requests("kde_output_management_v2.create_configuration"), 0);
}

TEST_F(KdeDisplayTest, EveryAnswerAndFaultEndsInAClearResult) {
  struct Case {
    const char* name;
    FakeAnswer answer;
    SwitchKind kind;
    const char* reason;  // "" for done; for a lost connection, how its line begins
    const char* shown;
    int nudgeHeight = 0, nudgeRefresh = 0;  // ShowNudged's change of the mode asked for
  };
  // Each case asks for 800x600@60317 while 1920x1080@60000 is shown. The nudged cases trace the
  // read-back: 600+8 gives 608 and is refused, 60317+1 is accepted, 60317+2 is refused, and
  // 60317-60317 gives 0, a refresh not known, which is refused and described without one.
  const Case cases[] = {
      {"applied", FakeAnswer::Succeed, SwitchKind::Done, "", "800x600@60317"},
      {"failed", FakeAnswer::Fail, SwitchKind::Refused,
       "kde: the compositor refused mode 800x600 at 60.317 Hz on output HDMI-A-1", "1920x1080@60000"},
      {"applied, but shows another mode", FakeAnswer::ShowOtherMode, SwitchKind::Refused,
       "kde: the compositor said it applied 800x600 at 60.317 Hz, but output HDMI-A-1 shows 1920x1080 at 60.000 Hz",
       "1920x1080@60000"},
      {"applied, but shows the width asked at another height", FakeAnswer::ShowNudged, SwitchKind::Refused,
       "kde: the compositor said it applied 800x600 at 60.317 Hz, but output HDMI-A-1 shows 800x608 at 60.317 Hz",
       "800x608@60317", 8, 0},
      {"applied, showing the refresh asked within a millihertz", FakeAnswer::ShowNudged, SwitchKind::Done, "",
       "800x600@60318", 0, 1},
      {"applied, but shows a refresh 2 mHz off", FakeAnswer::ShowNudged, SwitchKind::Refused,
       "kde: the compositor said it applied 800x600 at 60.317 Hz, but output HDMI-A-1 shows 800x600 at 60.319 Hz",
       "800x600@60319", 0, 2},
      {"applied, but shows the size asked at no refresh said", FakeAnswer::ShowNudged, SwitchKind::Refused,
       "kde: the compositor said it applied 800x600 at 60.317 Hz, but output HDMI-A-1 shows 800x600", "800x600@0", 0,
       -60317},
      {"never answers", FakeAnswer::NeverAnswer, SwitchKind::TimedOut, "kde: the compositor on '", "1920x1080@60000"},
      {"drops the connection during the apply", FakeAnswer::Drop, SwitchKind::Lost,
       "kde: the connection to the compositor on '", "1920x1080@60000"},
  };
  // Bounds the wait for the case that never answers; it is set before any Open in the loop.
  const testsupport::ScopedEnvironmentVariable timeout("KORVANE_CONNECT_TIMEOUT", "0.5");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Scripts one answer, for the switch under test. The switch back at the end of the loop has to
    // succeed, so it must not meet the same fault.
    output_->Script({c.answer});
    output_->Nudge(c.nudgeHeight, c.nudgeRefresh);
    platform::DisplaySystem& display = Open();
    const DisplayMode mode = display.Modes()[3];
    const auto started = std::chrono::steady_clock::now();
    const auto result = display.Switch(mode);
    // A generous ceiling against a hang, not a measure of the half-second bound.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    EXPECT_EQ(result.kind, c.kind) << result.reason;
    // A timeout counts as a lost connection too: Lost() is expected for both kinds, TimedOut() for
    // the timeout alone. Their reasons are compared by their beginning, since the socket's path
    // follows.
    const bool gone = c.kind == SwitchKind::TimedOut || c.kind == SwitchKind::Lost;
    if (gone)
      EXPECT_EQ(result.reason.rfind(c.reason, 0), 0u) << result.reason;
    else
      EXPECT_EQ(result.reason, c.reason);
    EXPECT_EQ(Shown("HDMI-A-1"), c.shown);
    EXPECT_EQ(display.Lost(), gone);
    EXPECT_EQ(display.TimedOut(), c.kind == SwitchKind::TimedOut);
    // Once the connection is gone nothing is listed or current, and a further switch repeats the
    // same kind. It uses the copy of the mode taken earlier, as Modes() is empty by now.
    if (gone) {
      EXPECT_TRUE(display.Modes().empty());
      EXPECT_FALSE(display.Current());
      EXPECT_EQ(display.Switch(mode).kind, c.kind);
    }
    // Back to the first mode for the next case, on a fresh connection.
    display_.reset();
    if (Shown("HDMI-A-1") != "1920x1080@60000") {
      platform::DisplaySystem& again = Open();
      ASSERT_TRUE(again.Switch(again.Modes()[0]).Done());
      display_.reset();
    }
  }
}

TEST_F(KdeDisplayTest, TheTableChoosesWaylandWithTheKdeDisplay) {
  std::string whyNot;
  std::vector<std::string> others;
  // Goes through the general choice of platform instead of OpenWaylandDisplay; the WAYLAND_DISPLAY
  // from SetUp is what leads it to the fake.
  auto chosen = platform::OpenSystemPlatform(whyNot, &others);
  ASSERT_TRUE(chosen) << whyNot;
  EXPECT_EQ(chosen->Name(), std::string("wayland"));
  EXPECT_EQ(chosen->Display().Name(), std::string("kde"));
}

TEST(KdeOpening, TheWlrootsManagerIsPreferredWhenACompositorOffersBoth) {
  std::string why;
  auto compositor = testsupport::FakeCompositor::Start(&why);
  ASSERT_TRUE(compositor) << why;
  // The KDE fake is set up before the wlroots one, so the wlroots display has to win by preference
  // and not by having come first. Its name is "wayland", where the KDE display calls itself "kde".
  testsupport::FakeKdeOutput kde(*compositor, Heads());
  testsupport::FakeWlrOutput wlr(*compositor, Heads());
  unsetenv("WAYLAND_SOCKET");
  const testsupport::ScopedEnvironmentVariable display("WAYLAND_DISPLAY", compositor->SocketPath());
  auto opened = platform::OpenWaylandDisplay(why);
  ASSERT_TRUE(opened) << why;
  EXPECT_EQ(opened->Name(), std::string("wayland"));
}

}  // namespace
