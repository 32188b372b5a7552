// The gnome display backend on a fake DisplayConfig service (two monitors, several modes,
// 59.94 Hz), each test with a private session bus of its own: reading, choosing an output,
// switching with every other monitor carried over, testing a mode, each scripted answer
// and fault, and the platform choosing gnome when the bus has the service.
#include <gtest/gtest.h>

#include <chrono>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "fake_display_config.h"
#include "gnome_platform.h"
#include "monitors_state.h"
#include "platform/display_system.h"
#include "platform/layout_policy.h"
#include "platform/platform.h"

namespace {

// The wayland candidate, tried after gnome where the build has it, says its line; these
// tests run outside any Wayland session.
#ifdef KORVANE_HAVE_WAYLAND
const std::string kWaylandLine = "wayland: WAYLAND_DISPLAY is not set\n";
#else
const std::string kWaylandLine;
#endif

using platform::ApplyHow;
using platform::DisplayMode;
using platform::DisplaySystem;
using platform::OutputInfo;
using platform::SwitchKind;
using testsupport::FakeMethodAnswer;
using testsupport::FakeApplied;
using testsupport::FakeGnomeSession;

using Assignments = std::vector<std::pair<std::string, std::string>>;

// Every test starts its own bus and fake service, so scripted answers, recorded configurations and
// serials do not carry over from one test to another.
class GnomeOnFakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    session_ = FakeGnomeSession::Start(testsupport::TwoMonitors(), &why);
    if (!session_) GTEST_SKIP() << why;
  }

  // A failure is recorded but does not end the calling test, so callers check the pointer
  // themselves before using it.
  std::shared_ptr<DisplaySystem> Open() {
    std::string why;
    auto display = platform::OpenGnomeDisplay(session_->bus->Address(), why);
    EXPECT_NE(display, nullptr) << why;
    return display;
  }

  // Looks the service up at each call, so it follows a test that replaces the session. It must not
  // be called once a test has reset the service.
  testsupport::FakeDisplayConfig& Fake() { return *session_->service; }

  // The listed mode of this size and refresh.
  static DisplayMode Listed(DisplaySystem& display, int width, int height, std::uint32_t milliHz) {
    // This asks the display for its modes, which needs a service that answers. Tests therefore
    // pick their mode before they script a failed reading or break the connection.
    for (const DisplayMode& mode : display.Modes())
      if (mode.width == width && mode.height == height && mode.refreshMilliHz == milliHz) return mode;
    // Adds a failure without ending the test; the caller goes on with an empty mode.
    ADD_FAILURE() << width << "x" << height << " @ " << milliHz << " mHz is not listed";
    return {};
  }

  std::unique_ptr<FakeGnomeSession> session_;
};

TEST_F(GnomeOnFakeTest, ReadsThePrimaryMonitorsModesWithTheExactRefresh) {
  const auto display = Open();
  ASSERT_TRUE(display);
  EXPECT_STREQ(display->Name(), "gnome");
  EXPECT_EQ(display->Description(), "gnome: Mutter's DisplayConfig on the bus at " + session_->bus->Address() +
                                        ", monitor DP-1");
  struct Expected {
    int width, height;
    std::uint32_t milliHz;
    bool preferred;
  };
  // The order is part of the check. Refresh is in millihertz, which keeps the two 1920x1080 modes
  // apart: 60000 and 59940 would both round to 60 Hz.
  const Expected expected[] = {{1920, 1080, 60000, true}, {1920, 1080, 59940, false}, {1280, 1024, 60020, false},
                               {800, 600, 60317, false},  {640, 480, 59940, false}};
  const std::vector<DisplayMode> modes = display->Modes();
  ASSERT_EQ(modes.size(), std::size(expected));
  for (std::size_t i = 0; i < modes.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(modes[i].width, expected[i].width);
    EXPECT_EQ(modes[i].height, expected[i].height);
    EXPECT_EQ(modes[i].refreshMilliHz, expected[i].milliHz);
    EXPECT_EQ(modes[i].preferred, expected[i].preferred);
    EXPECT_EQ(modes[i].bitsPerPixel, 32);  // no depth: as an X server of depth 24
    EXPECT_EQ(modes[i].output, "DP-1");
  }
  const std::optional<DisplayMode> current = display->Current();
  ASSERT_TRUE(current);
  EXPECT_EQ(platform::DescribeMode(*current), "1920x1080 32 bpp @ 60.00 Hz");
  EXPECT_EQ(display->ScreenSize().width, 1920);
  EXPECT_EQ(display->ScreenSize().height, 1080);
  EXPECT_EQ(display->BitsPerPixel(), 32);
  EXPECT_TRUE(display->Capabilities().testsModes);
  EXPECT_FALSE(display->Capabilities().customModes);
  EXPECT_FALSE(display->Capabilities().changesDepth);
  EXPECT_EQ(display->SwitchCustom(1000, 700, 0).kind, SwitchKind::NotSupported);
  // Reading, and a custom switch that is not supported, must not send the service any
  // configuration.
  EXPECT_TRUE(Fake().Applied().empty());
}

TEST_F(GnomeOnFakeTest, ListsEveryMonitorAndWorksOnTheOneSelected) {
  const auto display = Open();
  ASSERT_TRUE(display);
  const std::vector<platform::OutputInfo> outputs = display->Outputs();
  ASSERT_EQ(outputs.size(), 2u);
  EXPECT_EQ(outputs[0].name, "DP-1");
  EXPECT_EQ(outputs[0].make, "GSM");
  EXPECT_EQ(outputs[0].model, "LG ULTRAFINE");
  EXPECT_EQ(outputs[0].serial, "0x0101");
  EXPECT_TRUE(outputs[0].primary);
  EXPECT_TRUE(outputs[0].enabled);
  EXPECT_EQ(outputs[1].name, "HDMI-1");
  EXPECT_FALSE(outputs[1].primary);
  // The second monitor begins at the right edge of the first, which is 1920 wide. The tests that
  // switch DP-1 rely on this layout.
  EXPECT_EQ(outputs[1].x, 1920);
  ASSERT_TRUE(outputs[1].mode);
  EXPECT_EQ(outputs[1].mode->refreshMilliHz, 60020u);

  std::string why;
  // A failed selection must leave the earlier one in place, which the width read just after it
  // confirms.
  EXPECT_FALSE(display->SelectOutput("VGA-9", why));
  EXPECT_EQ(why, "gnome: no monitor 'VGA-9'");
  EXPECT_EQ(display->Current()->width, 1920);  // still DP-1
  ASSERT_TRUE(display->SelectOutput("HDMI-1", why)) << why;
  EXPECT_EQ(display->Modes().size(), 2u);
  // The mode is looked up after the selection, so it comes from the list of HDMI-1.
  const platform::SwitchResult result = display->Switch(Listed(*display, 1024, 768, 75029));
  ASSERT_TRUE(result.Done()) << result.reason;
  const std::vector<FakeApplied> applied = Fake().Applied();
  // One configuration describes both monitors: the selected one with its new mode and DP-1 with
  // the mode it already had.
  ASSERT_EQ(applied.size(), 1u);
  ASSERT_EQ(applied[0].logicalMonitors.size(), 2u);
  EXPECT_EQ(applied[0].logicalMonitors[0].monitors, (Assignments{{"DP-1", "1920x1080@60.000"}}));
  EXPECT_EQ(applied[0].logicalMonitors[1].monitors, (Assignments{{"HDMI-1", "1024x768@75.029"}}));
}

// What Mutter says, read as a user may trust it: the primary monitor even when listed
// second, the refresh rounded to the nearest millihertz, interlaced modes as such, modes
// that are no modes left out, and every name cleaned of what a terminal would act on.
TEST_F(GnomeOnFakeTest, ReadsWhatMutterSaysAsAUserMayTrustIt) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  testsupport::FakeMonitor first{"DP-1", "GSM", "LG", "1", {{"1920x1080@60.000", 1920, 1080, 60.0, true}},
                                 "1920x1080@60.000", 0, 0, false};
  testsupport::FakeMonitor primary{"HDMI-\x1b[6n" "2",
                                   "\x1b]0;owned\x07" "DEL",
                                   "DELL\nHDMI-9 fake line",
                                   "\x7f" "0x42\t",
                                   {{"1920x1080@59.999771", 1920, 1080, 59.999771, true},
                                    {"1920x1080i@60.000", 1920, 1080, 60.0, false, true},
                                    {"-1x600@60.000", -1, 600, 60.0},
                                    {"0x0@60.000", 0, 0, 60.0},
                                    {"800x600@-60.000", 800, 600, -60.0},
                                    {"800x600@nan", 800, 600, nan},
                                    {"800x600@inf", 800, 600, inf},
                                    {"800x600@0.0001", 800, 600, 0.0001},
                                    {"640x480@59.940", 640, 480, 59.94}},
                                   "1920x1080@59.999771", 1920, 0, true};
  std::string why;
  session_ = FakeGnomeSession::Start({first, primary}, &why);
  ASSERT_TRUE(session_) << why;
  const auto display = Open();
  ASSERT_TRUE(display);
  EXPECT_EQ(display->Description(),
            "gnome: Mutter's DisplayConfig on the bus at " + session_->bus->Address() + ", monitor HDMI-[6n2");
  struct Expected {
    int width, height;
    std::uint32_t milliHz;
    bool interlaced;
  };
  const Expected expected[] = {{1920, 1080, 60000, false}, {1920, 1080, 60000, true}, {640, 480, 59940, false}};
  const std::vector<DisplayMode> modes = display->Modes();
  ASSERT_EQ(modes.size(), std::size(expected));
  for (std::size_t i = 0; i < modes.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(modes[i].width, expected[i].width);
    EXPECT_EQ(modes[i].height, expected[i].height);
    EXPECT_EQ(modes[i].refreshMilliHz, expected[i].milliHz);
    EXPECT_EQ(modes[i].interlaced, expected[i].interlaced);
    EXPECT_EQ(modes[i].output, "HDMI-[6n2");
  }
  ASSERT_TRUE(display->Current());
  EXPECT_EQ(display->Current()->refreshMilliHz, 60000u);
  const std::vector<platform::OutputInfo> outputs = display->Outputs();
  ASSERT_EQ(outputs.size(), 2u);
  EXPECT_EQ(outputs[1].name, "HDMI-[6n2");
  EXPECT_EQ(outputs[1].make, "]0;ownedDEL");
  EXPECT_EQ(outputs[1].model, "DELL HDMI-9 fake line");
  EXPECT_EQ(outputs[1].serial, "0x42 ");
  EXPECT_TRUE(outputs[1].primary);
  EXPECT_TRUE(outputs[1].enabled);
}

// The other monitor keeps its mode; one to the right moves with the target's right edge,
// since Mutter refuses monitors that overlap or no longer touch.
TEST_F(GnomeOnFakeTest, ASwitchIsTemporaryOnTheLastSerialAndCarriesTheOtherMonitorOver) {
  const auto display = Open();
  ASSERT_TRUE(display);
  // Each row starts from the mode the row before it left. The first changes only the refresh, so
  // the right monitor stays at 1920; at 800x600 it has to move to 800, and the last row brings it
  // back.
  const struct {
    int width, height;
    std::uint32_t milliHz;
    const char* id;
    int rightX;
  } cases[] = {{1920, 1080, 59940, "1920x1080@59.940", 1920},
               {800, 600, 60317, "800x600@60.317", 800},
               {640, 480, 59940, "640x480@59.940", 640},
               {1920, 1080, 60000, "1920x1080@60.000", 1920}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // Read again for each row and before the switch, because the switch must carry the serial that
    // was current when it was made.
    const std::uint32_t serial = Fake().Serial();
    const platform::SwitchResult result = display->Switch(Listed(*display, c.width, c.height, c.milliHz));
    ASSERT_TRUE(result.Done()) << result.reason;
    const FakeApplied last = Fake().Applied().back();
    EXPECT_EQ(last.method, 1u);  // temporary: never persistent, which asks the user
    EXPECT_EQ(last.serial, serial);
    EXPECT_TRUE(last.applied);
    ASSERT_EQ(last.logicalMonitors.size(), 2u);
    EXPECT_EQ(last.logicalMonitors[0].monitors, (Assignments{{"DP-1", c.id}}));
    EXPECT_TRUE(last.logicalMonitors[0].primary);
    EXPECT_EQ(last.logicalMonitors[1].monitors, (Assignments{{"HDMI-1", "1280x1024@60.020"}}));
    EXPECT_EQ(last.logicalMonitors[1].x, c.rightX);
    EXPECT_EQ(display->Current()->refreshMilliHz, c.milliHz);
  }
}

TEST_F(GnomeOnFakeTest, ARequestNotListedOrAtAnotherDepthIsABadModeAndAsksNothing) {
  const auto display = Open();
  ASSERT_TRUE(display);
  // Each row has one thing wrong. 1920x1080 is listed but not at 75 Hz, and 800x600 is listed but
  // only at 32 bits per pixel. A refresh of 0 asks for none in particular, so it is not what gets
  // a row refused.
  const struct {
    const char* name;
    int width, height;
    std::optional<int> bitsPerPixel;
    std::uint32_t milliHz;
  } cases[] = {
      {"unlisted size", 1234, 567, 32, 0},
      {"listed size, unlisted refresh", 1920, 1080, 32, 75000},
      {"16 bits per pixel", 800, 600, 16, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DisplayMode request;
    request.width = c.width;
    request.height = c.height;
    request.bitsPerPixel = c.bitsPerPixel;
    request.refreshMilliHz = c.milliHz;
    const platform::SwitchResult result = display->Switch(request);
    EXPECT_EQ(result.kind, SwitchKind::BadMode) << result.reason;
    EXPECT_EQ(result.reason.rfind("gnome: ", 0), 0u) << result.reason;
  }
  // The requests are refused from the list that was read, before any configuration goes out.
  EXPECT_TRUE(Fake().Applied().empty());
  // A refresh of 0 takes the first mode of the size.
  DisplayMode any;
  // Two modes have this size. The one at 60 Hz is listed before the one at 59.94 Hz, so it is the
  // one expected below.
  any.width = 1920;
  any.height = 1080;
  ASSERT_TRUE(display->Switch(any).Done());
  EXPECT_EQ(Fake().Applied().back().logicalMonitors[0].monitors, (Assignments{{"DP-1", "1920x1080@60.000"}}));
}

TEST_F(GnomeOnFakeTest, TestVerifiesWithoutApplyingAndRestoreGoesBack) {
  const auto display = Open();
  ASSERT_TRUE(display);
  const std::uint32_t serial = Fake().Serial();
  platform::SwitchResult result = display->Test(Listed(*display, 800, 600, 60317));
  ASSERT_TRUE(result.Done()) << result.reason;
  ASSERT_EQ(Fake().Applied().size(), 1u);
  EXPECT_EQ(Fake().Applied()[0].method, 0u);  // verify
  EXPECT_FALSE(Fake().Applied()[0].applied);
  // An unchanged serial and an unchanged current mode show that the check left the monitors alone.
  EXPECT_EQ(Fake().Serial(), serial);
  EXPECT_EQ(Fake().Monitors()[0].current, "1920x1080@60.000");

  // A test of a mode goes through the same call as a switch, so this scripted answer reaches it
  // too. Only the error's message ends up in the reason, not its D-Bus name.
  Fake().AnswerApply({FakeMethodAnswer::Kind::Error, "org.freedesktop.DBus.Error.InvalidArgs", "Invalid mode"});
  result = display->Test(Listed(*display, 640, 480, 59940));
  EXPECT_EQ(result.kind, SwitchKind::Refused);
  EXPECT_EQ(result.reason, "gnome: Invalid mode");
  // Back to the default answer; otherwise the switch and the restore below would meet the same
  // error.
  Fake().AnswerApply({});

  ASSERT_TRUE(display->Switch(Listed(*display, 640, 480, 59940)).Done());
  result = display->Restore();
  ASSERT_TRUE(result.Done()) << result.reason;
  EXPECT_EQ(Fake().Monitors()[0].current, "1920x1080@60.000");
  // At 640x480 the right monitor had moved to 640, so a restore has to put its position back as
  // well as the mode of DP-1.
  EXPECT_EQ(Fake().Monitors()[1].x, 1920);
}

// Each scripted answer to the switch, with what the backend makes of it and how many
// configurations it sent.
TEST_F(GnomeOnFakeTest, EachAnswerToASwitchEndsAsWhatItIs) {
  const struct {
    const char* name;
    FakeMethodAnswer answer;
    SwitchKind kind;
    std::string reason;
    std::size_t sent;
    bool lost;
  } cases[] = {
      {"stale once: read again and retry", {FakeMethodAnswer::Kind::StaleOnce}, SwitchKind::Done, "", 2, false},
      {"access denied on a fresh serial: refused, no retry",
       {FakeMethodAnswer::Kind::Error, "org.freedesktop.DBus.Error.AccessDenied",
        "Monitor configuration via D-Bus is disabled"},
       SwitchKind::Refused, "gnome: Monitor configuration via D-Bus is disabled", 1, false},
      {"any other error: refused with its message",
       {FakeMethodAnswer::Kind::Error, "org.freedesktop.DBus.Error.Failed", "Refusing to activate a closed laptop panel"},
       SwitchKind::Refused, "gnome: Refusing to activate a closed laptop panel", 1, false},
      {"never answers: timed out",
       {FakeMethodAnswer::Kind::Silent}, SwitchKind::TimedOut,
       "gnome: org.gnome.Mutter.DisplayConfig did not answer within 1.5 s", 1, true},
      {"an error that would steer a terminal: its text cleaned",
       {FakeMethodAnswer::Kind::Error, "org.freedesktop.DBus.Error.Failed", "\x1b]0;owned\x07No\nkorvane-mode: done"},
       SwitchKind::Refused, "gnome: ]0;ownedNo korvane-mode: done", 1, false},
      {"taken, but another mode shown: not done",
       {FakeMethodAnswer::Kind::ShowsOther, "", "", 0, "640x480@59.940"}, SwitchKind::Refused,
       "gnome: Mutter took the configuration but monitor 'DP-1' shows '640x480@59.940', not '800x600@60.317'", 1,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string why;
    session_ = FakeGnomeSession::Start(testsupport::TwoMonitors(), &why);
    ASSERT_TRUE(session_) << why;
    const testsupport::ScopedEnvironmentVariable timeout("KORVANE_CONNECT_TIMEOUT", "1.5");
    const auto display = Open();
    ASSERT_TRUE(display);
    const DisplayMode mode = Listed(*display, 800, 600, 60317);
    Fake().AnswerApply(c.answer);
    const platform::SwitchResult result = display->Switch(mode);
    EXPECT_EQ(result.kind, c.kind) << result.reason;
    EXPECT_EQ(result.reason, c.reason);
    EXPECT_EQ(Fake().Applied().size(), c.sent);
    EXPECT_EQ(display->Lost(), c.lost);
    EXPECT_EQ(display->TimedOut(), c.lost);
    if (c.answer.kind != FakeMethodAnswer::Kind::ShowsOther)
      EXPECT_EQ(Fake().Monitors()[0].current, c.kind == SwitchKind::Done ? "800x600@60.317" : "1920x1080@60.000");
    if (c.lost) {
      // Nothing more is asked of a service given up on.
      const int readings = Fake().Readings();
      EXPECT_FALSE(display->Current());
      EXPECT_TRUE(display->Modes().empty());
      EXPECT_EQ(display->Restore().kind, SwitchKind::TimedOut);
      EXPECT_EQ(Fake().Readings(), readings);
    }
  }
}

// A switch is planned on the last reading and read back; once a reading failed, nothing of
// the last one is given, and no change is planned without one.
TEST_F(GnomeOnFakeTest, AReadingLeftUnansweredOrRefusedGivesNothing) {
  const testsupport::ScopedEnvironmentVariable timeout("KORVANE_CONNECT_TIMEOUT", "1.5");
  const auto display = Open();
  ASSERT_TRUE(display);
  const DisplayMode request = Listed(*display, 800, 600, 60317);
  Fake().AnswerGetCurrentState({FakeMethodAnswer::Kind::Error, "org.freedesktop.DBus.Error.Failed", "busy"});
  platform::SwitchResult result = display->Switch(request);
  EXPECT_EQ(result.kind, SwitchKind::Refused);
  EXPECT_EQ(result.reason, "gnome: cannot read back: busy");
  EXPECT_EQ(Fake().Applied().size(), 1u);
  EXPECT_FALSE(display->Current());
  EXPECT_TRUE(display->Modes().empty());
  EXPECT_FALSE(display->Lost());
  result = display->Switch(request);
  EXPECT_EQ(result.kind, SwitchKind::Refused);
  EXPECT_EQ(result.reason, "gnome: busy");
  EXPECT_EQ(Fake().Applied().size(), 1u);

  Fake().AnswerGetCurrentState({FakeMethodAnswer::Kind::Silent});
  EXPECT_FALSE(display->Current());
  EXPECT_TRUE(display->Lost());
  EXPECT_TRUE(display->TimedOut());
  EXPECT_TRUE(Fake().LeftUnanswered());
  EXPECT_EQ(display->Switch(request).kind, SwitchKind::TimedOut);
}

TEST_F(GnomeOnFakeTest, ABusThatGoesAwayIsALostConnection) {
  const auto display = Open();
  ASSERT_TRUE(display);
  const DisplayMode mode = Listed(*display, 800, 600, 60317);
  // The mode was chosen before this point. From here the switch has a valid request and only the
  // connection can make it fail.
  session_->bus->Kill();
  const platform::SwitchResult result = display->Switch(mode);
  EXPECT_EQ(result.kind, SwitchKind::Lost) << result.reason;
  EXPECT_EQ(result.reason.rfind("gnome: the connection to the bus at ", 0), 0u) << result.reason;
  EXPECT_TRUE(display->Lost());
  // A broken connection and a service that stays silent both leave the display lost; this flag is
  // what tells them apart.
  EXPECT_FALSE(display->TimedOut());
  EXPECT_EQ(display->BitsPerPixel(), 0);
}

TEST_F(GnomeOnFakeTest, AServiceThatLeavesTheBusIsALostDisplay) {
  const auto display = Open();
  ASSERT_TRUE(display);
  const DisplayMode mode = Listed(*display, 800, 600, 60317);
  // Only the service goes while the bus keeps running. The reason must therefore name the service
  // that left and not a broken connection.
  session_->service.reset();
  const platform::SwitchResult result = display->Switch(mode);
  EXPECT_EQ(result.kind, SwitchKind::Lost) << result.reason;
  EXPECT_EQ(result.reason, "gnome: org.gnome.Mutter.DisplayConfig left the bus at " + session_->bus->Address());
}

// Each operation costs a known number of calls: the opening's reading answers every
// question and plans the switch, which applies and reads back.
TEST_F(GnomeOnFakeTest, EachOperationAsksTheServiceABoundedNumberOfTimes) {
  const auto display = Open();
  ASSERT_TRUE(display);
  EXPECT_EQ(Fake().Readings(), 1);  // the opening's
  const DisplayMode mode = Listed(*display, 800, 600, 60317);
  std::string why;
  ASSERT_TRUE(display->SelectOutput("DP-1", why)) << why;
  EXPECT_TRUE(display->Current());
  EXPECT_EQ(display->Outputs().size(), 2u);
  EXPECT_EQ(Fake().Readings(), 1);
  ASSERT_TRUE(display->Switch(mode).Done());
  EXPECT_EQ(Fake().Readings(), 2);
  EXPECT_EQ(Fake().Applied().size(), 1u);
  EXPECT_EQ(display->Current()->width, 800);  // from the reading back
  EXPECT_EQ(display->Modes().size(), 5u);
  EXPECT_EQ(Fake().Readings(), 2);
}

// ---- The whole configuration ----

using Logical = FakeApplied::Logical;

OutputInfo& Named(platform::Configuration& configuration, const std::string& name) {
  for (OutputInfo& output : configuration.outputs)
    if (output.name == name) return output;
  ADD_FAILURE() << "no output " << name;
  static OutputInfo none;
  return none;
}

DisplayMode Sized(int width, int height) {
  DisplayMode mode;
  mode.width = width;
  mode.height = height;
  return mode;
}

// Mutter's logical monitors as outputs: a monitor in none is off, one mirrors the first of
// its logical monitor and shares its place, scale and transform; the layout mode says
// whether places are logical.
TEST_F(GnomeOnFakeTest, ReadsTheWholeConfigurationOfEveryMonitor) {
  std::vector<testsupport::FakeMonitor> monitors = testsupport::TwoMonitors();
  monitors[0].scale = 2;
  monitors[0].transform = 7;  // flipped-270
  monitors[1].mirrorOf = "DP-1";
  testsupport::FakeMonitor off{"eDP-1", "BOE", "0x0bca", "unknown", {{"1920x1200@60.000", 1920, 1200, 60.0, true}}};
  monitors.push_back(off);
  std::string why;
  session_ = FakeGnomeSession::Start(monitors, &why);
  ASSERT_TRUE(session_) << why;
  const auto display = Open();
  ASSERT_TRUE(display);
  const platform::Configuration read = display->ReadConfiguration();
  ASSERT_EQ(read.outputs.size(), 3u);
  const OutputInfo& first = read.outputs[0];
  EXPECT_TRUE(first.enabled && first.primary);
  EXPECT_EQ(first.scale, 2);
  EXPECT_EQ(first.transform, platform::Transform::Flipped270);
  EXPECT_EQ(first.mirrorOf, "");
  const OutputInfo& mirror = read.outputs[1];
  EXPECT_TRUE(mirror.enabled);
  EXPECT_FALSE(mirror.primary);  // the monitor it mirrors is
  EXPECT_EQ(mirror.mirrorOf, "DP-1");
  EXPECT_EQ(mirror.x, 0);
  EXPECT_EQ(mirror.scale, 2);
  EXPECT_EQ(mirror.transform, platform::Transform::Flipped270);
  ASSERT_TRUE(mirror.mode);
  EXPECT_EQ(mirror.mode->width, 1280);
  const OutputInfo& dark = read.outputs[2];
  EXPECT_EQ(dark.name, "eDP-1");
  EXPECT_FALSE(dark.enabled);
  EXPECT_FALSE(dark.mode);
  EXPECT_EQ(dark.serial, "");  // Mutter's "unknown"
  EXPECT_EQ(display->Outputs().size(), 3u);
  EXPECT_EQ(Fake().Readings(), 1);

  const struct {
    std::uint32_t layoutMode;
    bool logicalPlaces;
  } modes[] = {{1, true}, {2, false}, {0, false}};  // none said: physical, as on X11
  for (const auto& c : modes) {
    SCOPED_TRACE(c.layoutMode);
    Fake().SetLayoutMode(c.layoutMode);
    const auto opened = Open();
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->Layout().logicalPlaces, c.logicalPlaces);
  }
}

// Each change of a whole layout is one ApplyMonitorsConfig on the serial it was read at,
// built from the layout: a logical monitor for each output on, mirrors in their target's,
// outputs off left out. A command costs the opening's reading, the apply and, for an
// apply, one reading back.
TEST_F(GnomeOnFakeTest, AWholeLayoutIsOneApplyMonitorsConfig) {
  const struct {
    const char* name;
    void (*change)(platform::Configuration&);
    ApplyHow how;
    std::vector<Logical> sent;
  } cases[] = {
      {"scaled and turned, the other right of it in logical pixels",
       [](platform::Configuration& c) {
         Named(c, "DP-1").scale = 2;
         Named(c, "DP-1").transform = platform::Transform::Rotate90;
         platform::PlaceBeside(Named(c, "HDMI-1"), Named(c, "DP-1"), platform::Side::RightOf, true);
       },
       ApplyHow::Apply,
       {{0, 0, 2, 1, true, {{"DP-1", "1920x1080@60.000"}}}, {540, 0, 1, 0, false, {{"HDMI-1", "1280x1024@60.020"}}}}},
      {"mirrored at the same size",
       [](platform::Configuration& c) {
         Named(c, "DP-1").mode = Sized(1280, 1024);
         Named(c, "HDMI-1").mirrorOf = "DP-1";
         Named(c, "HDMI-1").x = 0;
       },
       ApplyHow::Apply,
       {{0, 0, 1, 0, true, {{"DP-1", "1280x1024@60.020"}, {"HDMI-1", "1280x1024@60.020"}}}}},
      {"one off, the other primary",
       [](platform::Configuration& c) {
         Named(c, "DP-1").enabled = false;
         Named(c, "DP-1").primary = false;
         Named(c, "HDMI-1").primary = true;
         Named(c, "HDMI-1").x = 0;
       },
       ApplyHow::Apply,
       {{0, 0, 1, 0, true, {{"HDMI-1", "1280x1024@60.020"}}}}},
      {"below, only tested",
       [](platform::Configuration& c) {
         platform::PlaceBeside(Named(c, "HDMI-1"), Named(c, "DP-1"), platform::Side::Below, true);
       },
       ApplyHow::Test,
       {{0, 0, 1, 0, true, {{"DP-1", "1920x1080@60.000"}}}, {0, 1080, 1, 0, false, {{"HDMI-1", "1280x1024@60.020"}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string why;
    session_ = FakeGnomeSession::Start(testsupport::TwoMonitors(), &why);
    ASSERT_TRUE(session_) << why;
    const auto display = Open();
    ASSERT_TRUE(display);
    const std::uint32_t serial = Fake().Serial();
    const platform::Configuration from = display->ReadConfiguration();
    platform::Configuration wanted = from;
    c.change(wanted);
    const platform::SwitchResult result = platform::ApplyLayout(*display, from, wanted, c.how);
    ASSERT_TRUE(result.Done()) << result.reason;
    const std::vector<FakeApplied> applied = Fake().Applied();
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(applied[0].serial, serial);
    EXPECT_EQ(applied[0].method, c.how == ApplyHow::Test ? 0u : 1u);  // never persistent
    EXPECT_EQ(applied[0].logicalMonitors, c.sent);
    EXPECT_EQ(applied[0].applied, c.how == ApplyHow::Apply);
    EXPECT_EQ(Fake().Readings(), c.how == ApplyHow::Test ? 1 : 2);
    // What is shown is read from the reading back.
    EXPECT_EQ(display->ReadConfiguration().outputs.size(), 2u);
    EXPECT_EQ(Fake().Readings(), c.how == ApplyHow::Test ? 1 : 2);
  }
}

// What the backend cannot turn into logical monitors, and what Mutter refuses, before or
// instead of any change: nothing applied.
TEST_F(GnomeOnFakeTest, ALayoutMutterCannotShowIsRefusedWithTheReason) {
  const struct {
    const char* name;
    void (*change)(platform::Configuration&);
    SwitchKind kind;
    std::string reason;
    std::size_t sent;
  } cases[] = {
      {"a mirror of an output off",
       [](platform::Configuration& c) {
         Named(c, "DP-1").enabled = false;
         Named(c, "HDMI-1").mirrorOf = "DP-1";
         Named(c, "HDMI-1").primary = true;
       },
       SwitchKind::Refused, "gnome: HDMI-1 cannot mirror DP-1, which is not an output on that mirrors none", 0},
      {"a mirror elsewhere than its target",
       [](platform::Configuration& c) { Named(c, "HDMI-1").mirrorOf = "DP-1"; }, SwitchKind::Refused,
       "gnome: HDMI-1 mirrors DP-1 and so shows at its place, scale and transform: ask for the same", 0},
      {"a primary mirror",
       [](platform::Configuration& c) {
         Named(c, "HDMI-1").mirrorOf = "DP-1";
         Named(c, "HDMI-1").x = 0;
         Named(c, "HDMI-1").primary = true;
         Named(c, "DP-1").primary = false;
       },
       SwitchKind::Refused, "gnome: HDMI-1 mirrors DP-1: make DP-1 primary instead", 0},
      {"a mode the monitor lacks", [](platform::Configuration& c) { Named(c, "HDMI-1").mode = Sized(1920, 1080); },
       SwitchKind::BadMode, "gnome: monitor 'HDMI-1' lists no mode of that size and refresh", 0},
      {"a gap: Mutter's words", [](platform::Configuration& c) { Named(c, "HDMI-1").x = 2000; }, SwitchKind::Refused,
       "gnome: Logical monitors not adjacent", 1},
      {"a scale the mode lacks: Mutter's words", [](platform::Configuration& c) { Named(c, "HDMI-1").scale = 1.5; },
       SwitchKind::Refused, "gnome: Scale 1.5 not valid for resolution 1280x1024", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string why;
    session_ = FakeGnomeSession::Start(testsupport::TwoMonitors(), &why);
    ASSERT_TRUE(session_) << why;
    const auto display = Open();
    ASSERT_TRUE(display);
    const platform::Configuration from = display->ReadConfiguration();
    platform::Configuration wanted = from;
    c.change(wanted);
    const platform::SwitchResult result = platform::ApplyLayout(*display, from, wanted, ApplyHow::Apply);
    EXPECT_EQ(result.kind, c.kind) << result.reason;
    EXPECT_EQ(result.reason, c.reason);
    EXPECT_EQ(Fake().Applied().size(), c.sent);
    EXPECT_EQ(Fake().Monitors()[1].x, 1920);
    EXPECT_EQ(Fake().Monitors()[1].current, "1280x1024@60.020");
  }
}

// Mutter's serial moved since the reading: read once more and sent again on the new serial
// when the monitors are the same; refused when a monitor came meanwhile, which the layout
// would turn off.
TEST_F(GnomeOnFakeTest, ALayoutOnASerialThatMovedIsReadAgainAndSentOnce) {
  const auto display = Open();
  ASSERT_TRUE(display);
  platform::Configuration from = display->ReadConfiguration();
  platform::Configuration wanted = from;
  platform::PlaceBeside(Named(wanted, "HDMI-1"), Named(wanted, "DP-1"), platform::Side::Below, true);
  Fake().AnswerApply({FakeMethodAnswer::Kind::StaleOnce});
  platform::SwitchResult result = platform::ApplyLayout(*display, from, wanted, ApplyHow::Apply);
  ASSERT_TRUE(result.Done()) << result.reason;
  std::vector<FakeApplied> applied = Fake().Applied();
  ASSERT_EQ(applied.size(), 2u);
  EXPECT_EQ(applied[1].serial, applied[0].serial + 1);
  EXPECT_TRUE(applied[1].applied);
  EXPECT_EQ(Fake().Readings(), 3);  // the opening's, the one after the stale answer, the reading back
  EXPECT_EQ(Fake().Monitors()[1].y, 1080);

  from = display->ReadConfiguration();
  wanted = from;
  Named(wanted, "HDMI-1").enabled = false;
  Fake().Plug({"DP-2", "DEL", "P2419H", "9", {{"1920x1080@60.000", 1920, 1080, 60.0, true}}});
  result = platform::ApplyLayout(*display, from, wanted, ApplyHow::Apply);
  EXPECT_EQ(result.kind, SwitchKind::Refused);
  EXPECT_EQ(result.reason, "gnome: the monitors changed since they were read");
  applied = Fake().Applied();
  ASSERT_EQ(applied.size(), 3u);
  EXPECT_FALSE(applied[2].applied);
  EXPECT_EQ(Fake().Monitors()[1].current, "1280x1024@60.020");
}

// Another client's layout keeps Mutter's serial on Wayland, so the serial cannot tell that
// a reading is old: its MonitorsChanged can. The next question reads afresh, and the next
// switch is planned on what Mutter shows now.
TEST_F(GnomeOnFakeTest, AChangeByAnotherClientIsReadBeforeTheNextSwitch) {
  const auto display = Open();
  ASSERT_TRUE(display);
  const DisplayMode mode = Listed(*display, 800, 600, 60317);
  const std::uint32_t serial = Fake().Serial();
  Fake().OtherClientShows("HDMI-1", "1024x768@75.029");
  EXPECT_EQ(Fake().Serial(), serial);
  // The signal is on its way through the bus: wait until the backend shows the change.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    const std::vector<OutputInfo> outputs = display->Outputs();
    if (outputs.size() == 2 && outputs[1].mode && outputs[1].mode->width == 1024) break;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the other client's mode was never read";
    std::this_thread::yield();
  }
  EXPECT_EQ(Fake().Readings(), 2);
  ASSERT_TRUE(display->Switch(mode).Done());
  const std::vector<FakeApplied> applied = Fake().Applied();
  ASSERT_EQ(applied.size(), 1u);
  ASSERT_EQ(applied[0].logicalMonitors.size(), 2u);
  EXPECT_EQ(applied[0].logicalMonitors[1].monitors, (Assignments{{"HDMI-1", "1024x768@75.029"}}));
  EXPECT_EQ(Fake().Readings(), 3);
}

// KORVANE_CONNECT_TIMEOUT bounds all the waits together: a service that answers each call
// well within it still runs out of it after a few.
TEST_F(GnomeOnFakeTest, TheTimeoutBoundsAllTheWaitsTogetherNotEachCall) {
  const testsupport::ScopedEnvironmentVariable timeout("KORVANE_CONNECT_TIMEOUT", "1");
  Fake().AnswerGetCurrentState({FakeMethodAnswer::Kind::Slow, "", "", 0.3});
  std::string why;
  const auto display = platform::OpenGnomeDisplay(session_->bus->Address(), why);
  if (!display) {
    EXPECT_EQ(why, "gnome: timed out waiting for display 'org.gnome.Mutter.DisplayConfig'");  // a machine far too busy
    return;
  }
  DisplayMode request;
  request.width = 800;
  request.height = 600;
  // The opening waited 0.3 s and each switch waits for its reading back of 0.3 s: the
  // waits pass 1 s in the third switch, and four would take 1.5 s.
  std::optional<platform::SwitchResult> last;
  for (int i = 0; i < 4 && !display->Lost(); ++i) last = display->Switch(request);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->kind, SwitchKind::TimedOut) << last->reason;
  EXPECT_TRUE(display->TimedOut());
}

// Mutter's MonitorsChanged ends a wait for changes (the limit is only there to fail), and
// the next question reads afresh; a timeout with nothing changing is quiet, a bus gone lost.
TEST_F(GnomeOnFakeTest, WaitForChangeHearsMonitorsChangedAndTheNextReadingIsFresh) {
  using Change = DisplaySystem::Change;
  const auto display = Open();
  ASSERT_TRUE(display);
  EXPECT_EQ(display->WaitForChange(0), Change::Quiet);  // listening from here on
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(display->WaitForChange(50), Change::Quiet);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
  std::string why;
  ASSERT_TRUE(display->SelectOutput("HDMI-1", why)) << why;
  ASSERT_TRUE(display->Current());
  EXPECT_EQ(display->Current()->width, 1280);
  Fake().OtherClientShows("HDMI-1", "1024x768@75.029");
  EXPECT_EQ(display->WaitForChange(120000), Change::Changed);
  ASSERT_TRUE(display->Current());
  EXPECT_EQ(display->Current()->width, 1024);
  EXPECT_EQ(display->WaitForChange(0), Change::Quiet);
  session_->bus->Kill();
  EXPECT_EQ(display->WaitForChange(-1), Change::Lost);
  EXPECT_TRUE(display->Lost());
}

// Choosing: gnome where the session bus has the service, whatever WAYLAND_DISPLAY says;
// else one line saying why, and the next candidate.
class GnomeChoiceTest : public GnomeOnFakeTest {
 protected:
  // Runs after every choice test, so that no platform set during one is left in place for the
  // next.
  void TearDown() override { platform::SetPlatform(nullptr); }
};

TEST_F(GnomeChoiceTest, GnomeIsChosenWhereTheSessionBusHasTheService) {
  // The opener finds the bus through this variable, so it is pointed at the private bus. The
  // Wayland variable is set as well to show that it does not draw the choice away from gnome.
  const testsupport::ScopedEnvironmentVariable bus("DBUS_SESSION_BUS_ADDRESS", session_->bus->Address());
  const testsupport::ScopedEnvironmentVariable wayland("WAYLAND_DISPLAY", "wayland-0");
  const testsupport::ScopedEnvironmentVariable noX("DISPLAY", "");
  std::string whyNot;
  std::vector<std::string> others;
  const auto chosen = platform::OpenSystemPlatform(whyNot, &others);
  ASSERT_NE(chosen, nullptr) << whyNot;
  EXPECT_STREQ(chosen->Name(), "gnome");
  // A bus found through the environment is described as the session bus, while one opened by
  // address, as in the first test, is described with that address.
  EXPECT_EQ(chosen->Display().Description(), "gnome: Mutter's DisplayConfig on the session bus, monitor DP-1");
  // Candidates after the chosen one are not opened, but each still leaves a line, here naming the
  // one that came first.
  EXPECT_NE(std::find(others.begin(), others.end(), "x11: not tried: gnome opened first"), others.end());
}

// Mutter owning its name and silent is a display that timed out: the table tries nothing
// after it, so that no other system switches the screen behind its back.
TEST_F(GnomeChoiceTest, ASilentServiceEndsTheChoiceAsTimedOut) {
  const testsupport::ScopedEnvironmentVariable timeout("KORVANE_CONNECT_TIMEOUT", "0.5");
  const testsupport::ScopedEnvironmentVariable bus("DBUS_SESSION_BUS_ADDRESS", session_->bus->Address());
  const testsupport::ScopedEnvironmentVariable noX("DISPLAY", "");
  Fake().AnswerGetCurrentState({FakeMethodAnswer::Kind::Silent});
  std::string whyNot;
  SwitchKind failure = SwitchKind::Done;
  EXPECT_EQ(platform::OpenGnomeDisplay("", whyNot, &failure), nullptr);
  EXPECT_EQ(failure, SwitchKind::TimedOut);
  EXPECT_EQ(whyNot, "gnome: timed out waiting for display 'org.gnome.Mutter.DisplayConfig'");
  std::vector<std::string> others;
  failure = SwitchKind::Done;
  EXPECT_EQ(platform::OpenSystemPlatform(whyNot, &others, &failure), nullptr);
  EXPECT_EQ(failure, SwitchKind::TimedOut);
  EXPECT_EQ(whyNot, "gnome: timed out waiting for display 'org.gnome.Mutter.DisplayConfig'");
}

TEST_F(GnomeChoiceTest, WithoutTheServiceOrTheBusGnomeSaysWhy) {
  const testsupport::ScopedEnvironmentVariable noX("DISPLAY", "");
  session_->service.reset();
  const struct {
    std::string address;
    std::string reason;
  } cases[] = {
      {session_->bus->Address(), "gnome: the session bus has no org.gnome.Mutter.DisplayConfig"},
      {"unix:path=/nonexistent/bus", "gnome: cannot reach the session bus: No such file or directory"},
      {"", "gnome: no session bus (DBUS_SESSION_BUS_ADDRESS is not set)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    const testsupport::ScopedEnvironmentVariable bus("DBUS_SESSION_BUS_ADDRESS", c.address);
    std::string whyNot;
    SwitchKind failure = SwitchKind::Done;
    EXPECT_EQ(platform::OpenSystemPlatform(whyNot, nullptr, &failure), nullptr);
    EXPECT_EQ(whyNot, c.reason + "\n" + kWaylandLine + "x11: DISPLAY is not set");
    EXPECT_EQ(failure, SwitchKind::NotSupported);
  }
}

}  // namespace
