// The whole configuration through the gnome backend on two real Mutters, each applied
// through the policy above the backends (ApplyLayout): a headless Mutter with two virtual
// monitors laid out by their scale (1600x1200 and 1024x768, fractional scales), and Mutter
// as the X11 window manager of a dummy Xorg with two outputs (DUMMY0 and DUMMY1, the same
// modes), which applies through RandR. Witnesses from outside: another bus connection's
// GetCurrentState on the first, xrandr on the second. Each test starts from the same
// layout; every test skips with the reason where its Mutter cannot start.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "display_config_bus.h"
#include "gnome_platform.h"
#include "headless_mutter.h"
#include "platform/display_system.h"
#include "platform/layout_policy.h"
#include "xorg_server.h"

namespace {

using platform::ApplyHow;
using platform::Configuration;
using platform::DisplayMode;
using platform::OutputInfo;
using platform::Side;
using platform::SwitchKind;
using platform::SwitchResult;
using platform::Transform;

OutputInfo& Named(Configuration& configuration, const std::string& name) {
  for (OutputInfo& output : configuration.outputs)
    if (output.name == name) return output;
  ADD_FAILURE() << "no output " << name;
  static OutputInfo none;
  return none;
}

// A mode by its size alone: the first the monitor lists of it.
DisplayMode Sized(int width, int height) {
  DisplayMode mode;
  mode.width = width;
  mode.height = height;
  return mode;
}

// Both monitors on in their first mode of this size, side by side from 0,0 at scale 1, the
// first primary.
Configuration SideBySide(const Configuration& from, const DisplayMode& first, const DisplayMode& second) {
  Configuration wanted = from;
  for (std::size_t i = 0; i < wanted.outputs.size(); ++i) {
    OutputInfo& output = wanted.outputs[i];
    output.enabled = true;
    output.mode = i == 0 ? first : second;
    output.scale = 1;
    output.transform = Transform::Normal;
    output.primary = i == 0;
    output.mirrorOf.clear();
    output.x = output.y = 0;
  }
  wanted.outputs[1].x = first.width;
  return wanted;
}

class MutterLayoutTest : public ::testing::Test {
 protected:
  static void StartTimeout() {
    // Mutter is slow to answer its first calls while it starts.
    timeout_ = std::make_unique<testsupport::ScopedEnvironmentVariable>("KORVANE_CONNECT_TIMEOUT", "30");
    whyNot_.clear();
  }
  static void Stop() {
    mutter_.reset();
    timeout_.reset();
  }

  // Opens the display and puts the layout every test starts from.
  void Open(const DisplayMode& first, const DisplayMode& second) {
    if (!mutter_) GTEST_SKIP() << "Mutter cannot start here: " << whyNot_;
    std::string why;
    display_ = platform::OpenGnomeDisplay(mutter_->BusAddress(), why);
    ASSERT_TRUE(display_) << why << "\nMutter's output: " << mutter_->Output();
    const Configuration from = display_->ReadConfiguration();
    ASSERT_EQ(from.outputs.size(), 2u) << mutter_->Output();
    const SwitchResult put = platform::ApplyLayout(*display_, from, SideBySide(from, first, second), ApplyHow::Apply);
    ASSERT_TRUE(put.Done()) << put.reason;
  }

  // The reading a change is made from, and the change applied or tested.
  SwitchResult Apply(const Configuration& from, const Configuration& wanted, ApplyHow how = ApplyHow::Apply) {
    return platform::ApplyLayout(*display_, from, wanted, how);
  }

  static std::unique_ptr<testsupport::HeadlessMutter> mutter_;
  static std::unique_ptr<testsupport::ScopedEnvironmentVariable> timeout_;
  static std::string whyNot_;
  std::shared_ptr<platform::DisplaySystem> display_;
};

std::unique_ptr<testsupport::HeadlessMutter> MutterLayoutTest::mutter_;
std::unique_ptr<testsupport::ScopedEnvironmentVariable> MutterLayoutTest::timeout_;
std::string MutterLayoutTest::whyNot_;

// ---- Headless Mutter, two virtual monitors, logical layout ----

class HeadlessMutterLayoutTest : public MutterLayoutTest {
 protected:
  static void SetUpTestSuite() {
    StartTimeout();
    mutter_ = testsupport::HeadlessMutter::Start({"1600x1200", "1024x768"}, true, &whyNot_);
  }
  static void TearDownTestSuite() { Stop(); }
  void SetUp() override { Open(Sized(1600, 1200), Sized(1024, 768)); }

  // What Mutter shows, asked on a connection of its own: a line for each logical monitor.
  static std::vector<std::string> Shown() {
    std::string why;
    auto bus = platform::gnome::DisplayConfigBus::Connect(mutter_->BusAddress(), 30, why);
    if (!bus) return {why};
    platform::gnome::State state;
    const platform::gnome::CallResult read = bus->GetCurrentState(state);
    if (!read.Answered()) return {read.message};
    std::vector<std::string> lines;
    for (const platform::gnome::LogicalMonitor& logical : state.logicalMonitors) {
      char line[128];
      std::snprintf(line, sizeof line, "%d,%d scale %g transform %u%s", logical.x, logical.y, logical.scale,
                    logical.transform, logical.primary ? " primary" : "");
      std::string text = line;
      for (const std::string& connector : logical.connectors) text += " " + connector;
      lines.push_back(text);
    }
    return lines;
  }
};

const std::vector<std::string> kSideBySide = {"0,0 scale 1 transform 0 primary Meta-0",
                                              "1600,0 scale 1 transform 0 Meta-1"};

TEST_F(HeadlessMutterLayoutTest, ReadsBothMonitorsAndPlacesInLogicalPixels) {
  const platform::LayoutCapabilities can = display_->Layout();
  EXPECT_TRUE(can.positions && can.scale && can.rotation && can.reflection && can.onOff && can.primary &&
              can.mirror && can.tests && can.oneStep);
  EXPECT_TRUE(can.logicalPlaces);  // Mutter's layout mode 1
  const Configuration read = display_->ReadConfiguration();
  ASSERT_EQ(read.outputs.size(), 2u);
  const OutputInfo& first = read.outputs[0];
  const OutputInfo& second = read.outputs[1];
  EXPECT_EQ(first.name, "Meta-0");
  EXPECT_EQ(first.make, "MetaVendor");
  EXPECT_EQ(first.model, "MetaVirtualMonitor");
  EXPECT_EQ(first.serial, "0x00");
  EXPECT_TRUE(first.enabled && first.primary);
  ASSERT_TRUE(first.mode);
  EXPECT_EQ(first.mode->width, 1600);
  EXPECT_EQ(first.mode->refreshMilliHz, 60000u);
  EXPECT_EQ(second.name, "Meta-1");
  EXPECT_EQ(second.serial, "0x01");
  EXPECT_TRUE(second.enabled);
  EXPECT_FALSE(second.primary);
  EXPECT_EQ(second.x, 1600);
  EXPECT_EQ(second.y, 0);
  EXPECT_EQ(second.scale, 1);
  EXPECT_EQ(second.transform, Transform::Normal);
  EXPECT_EQ(second.mirrorOf, "");
  EXPECT_NE(read.native, nullptr);
  EXPECT_EQ(Shown(), kSideBySide);
}

// Scale, turn and place in one apply: at scale 2 and turned, Meta-0 covers 600x800 logical
// pixels, and Meta-1 goes right of that.
TEST_F(HeadlessMutterLayoutTest, ScaleTransformAndPlaceApplyTogether) {
  const Configuration from = display_->ReadConfiguration();
  Configuration wanted = from;
  Named(wanted, "Meta-0").scale = 2;
  Named(wanted, "Meta-0").transform = Transform::Rotate90;
  Named(wanted, "Meta-1").transform = Transform::Flipped180;
  platform::PlaceBeside(Named(wanted, "Meta-1"), Named(wanted, "Meta-0"), Side::RightOf, true);
  EXPECT_EQ(Named(wanted, "Meta-1").x, 600);
  SwitchResult result = Apply(from, wanted);
  ASSERT_TRUE(result.Done()) << result.reason;
  EXPECT_EQ(Shown(), (std::vector<std::string>{"0,0 scale 2 transform 1 primary Meta-0",
                                               "600,0 scale 1 transform 6 Meta-1"}));

  // Below it, and a scale as people write it: Mutter lists 1.4981273 for 1.5, which covers
  // 1068x801 logical pixels of 1600x1200.
  const Configuration now = display_->ReadConfiguration();
  wanted = now;
  Named(wanted, "Meta-0").scale = 1.5;
  Named(wanted, "Meta-0").transform = Transform::Normal;
  Named(wanted, "Meta-1").x = 0;
  Named(wanted, "Meta-1").y = 801;
  result = Apply(now, wanted);
  ASSERT_TRUE(result.Done()) << result.reason;
  EXPECT_EQ(Shown(), (std::vector<std::string>{"0,0 scale 1.49813 transform 0 primary Meta-0",
                                               "0,801 scale 1 transform 6 Meta-1"}));
}

TEST_F(HeadlessMutterLayoutTest, ATestAsksMutterAndAppliesNothing) {
  const Configuration from = display_->ReadConfiguration();
  Configuration wanted = from;
  platform::PlaceBeside(Named(wanted, "Meta-1"), Named(wanted, "Meta-0"), Side::Below, true);
  SwitchResult result = Apply(from, wanted, ApplyHow::Test);
  EXPECT_TRUE(result.Done()) << result.reason;
  EXPECT_EQ(Shown(), kSideBySide);
  Named(wanted, "Meta-1").y += 10;
  result = Apply(from, wanted, ApplyHow::Test);
  EXPECT_EQ(result.kind, SwitchKind::Refused);
  EXPECT_EQ(result.reason, "gnome: Logical monitors not adjacent");
  EXPECT_EQ(Shown(), kSideBySide);
}

TEST_F(HeadlessMutterLayoutTest, AMonitorGoesOffAndComesBackOnAndThePrimaryMoves) {
  Configuration from = display_->ReadConfiguration();
  Configuration wanted = from;
  Named(wanted, "Meta-1").enabled = false;
  SwitchResult result = Apply(from, wanted);
  ASSERT_TRUE(result.Done()) << result.reason;
  EXPECT_EQ(Shown(), (std::vector<std::string>{"0,0 scale 1 transform 0 primary Meta-0"}));
  from = display_->ReadConfiguration();
  EXPECT_FALSE(Named(from, "Meta-1").enabled);
  EXPECT_FALSE(Named(from, "Meta-1").mode);

  // On again with no mode named (its preferred), and primary.
  wanted = from;
  Named(wanted, "Meta-1").enabled = true;
  Named(wanted, "Meta-1").x = 1600;
  Named(wanted, "Meta-1").primary = true;
  Named(wanted, "Meta-0").primary = false;
  result = Apply(from, wanted);
  ASSERT_TRUE(result.Done()) << result.reason;
  EXPECT_EQ(Shown(), (std::vector<std::string>{"0,0 scale 1 transform 0 Meta-0",
                                               "1600,0 scale 1 transform 0 primary Meta-1"}));
}

// Mutter's own rules, in its own words, and nothing applied.
TEST_F(HeadlessMutterLayoutTest, MutterRefusesWhatItsRulesForbidInItsOwnWords) {
  const Configuration from = display_->ReadConfiguration();
  const struct {
    const char* name;
    void (*change)(Configuration&);
    std::string reason;
  } cases[] = {
      {"a gap", [](Configuration& c) { Named(c, "Meta-1").x = 1700; }, "gnome: Logical monitors not adjacent"},
      {"an overlap", [](Configuration& c) { Named(c, "Meta-1").x = 1000; }, "gnome: Logical monitors not adjacent"},
      {"a scale the mode lacks", [](Configuration& c) { Named(c, "Meta-0").scale = 1.1; },
       "gnome: Scale 1.1 not valid for resolution 1600x1200"},
      {"no primary", [](Configuration& c) { Named(c, "Meta-0").primary = false; },
       "gnome: Config is missing primary logical"},
      {"a mirror of another size",
       [](Configuration& c) {
         Named(c, "Meta-1").mirrorOf = "Meta-0";
         Named(c, "Meta-1").x = 0;
       },
       "gnome: Monitor modes in logical monitor conflict"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Configuration wanted = from;
    c.change(wanted);
    for (const ApplyHow how : {ApplyHow::Test, ApplyHow::Apply}) {
      const SwitchResult result = Apply(from, wanted, how);
      EXPECT_EQ(result.kind, SwitchKind::Refused) << result.reason;
      EXPECT_EQ(result.reason, c.reason);
    }
    EXPECT_EQ(Shown(), kSideBySide);
  }
  // Left of the origin, which Mutter takes from no one, is the same layout moved whole.
  Configuration left = from;
  Named(left, "Meta-1").x = -1024;
  const SwitchResult moved = Apply(from, left, ApplyHow::Apply);
  ASSERT_EQ(moved.kind, SwitchKind::Done) << moved.reason;
  EXPECT_EQ(Shown(), (std::vector<std::string>{"1024,0 scale 1 transform 0 primary Meta-0",
                                               "0,0 scale 1 transform 0 Meta-1"}));
  const SwitchResult back = Apply(display_->ReadConfiguration(), from, ApplyHow::Apply);
  ASSERT_EQ(back.kind, SwitchKind::Done) << back.reason;
  EXPECT_EQ(Shown(), kSideBySide);
}

// ---- Mutter as the X11 window manager of a dummy Xorg ----

class X11MutterLayoutTest : public MutterLayoutTest {
 protected:
  static void SetUpTestSuite() {
    StartTimeout();
    server_ = testsupport::XServer::StartDummy({{1024, 768, 47}, {1280, 1024, 43}, {800, 600, 53}}, 24, &whyNot_);
    if (!server_) return;
    // DUMMY1 reads as connected, and so is listed by Mutter, once it shows a mode.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"xrandr", "--addmode", "DUMMY1", "1024x768_47"},
          {"xrandr", "--addmode", "DUMMY1", "800x600_53"},
          {"xrandr", "--output", "DUMMY1", "--mode", "1024x768_47", "--right-of", "DUMMY0"},
          {"xhost", "+si:localuser:nobody"}}) {
      const testsupport::ProgramRun run = testsupport::RunProgramOnDisplay(args, server_->DisplayName());
      if (run.status != 0) {
        whyNot_ = args[0] + " " + args[1] + " failed: " + run.err;
        return;
      }
    }
    mutter_ = testsupport::HeadlessMutter::StartOnX11(server_->DisplayName(), &whyNot_);
  }
  static void TearDownTestSuite() {
    Stop();
    server_.reset();
  }
  void SetUp() override { Open(Sized(1024, 768), Sized(1024, 768)); }

  // What xrandr shows of the two outputs: "DUMMY0 primary 1024x768+0+0", "DUMMY1 off".
  static std::vector<std::string> Shown() {
    const testsupport::ProgramRun run = testsupport::RunProgramOnDisplay({"xrandr", "--current"}, server_->DisplayName());
    std::vector<std::string> lines;
    std::istringstream text(run.out);
    std::string line;
    while (std::getline(text, line)) {
      std::istringstream words(line);
      std::string name, state, next;
      words >> name >> state >> next;
      if (name != "DUMMY0" && name != "DUMMY1") continue;
      std::string shown = name;
      if (next == "primary") {
        shown += " primary";
        words >> next;
      }
      shown += next.find('+') != std::string::npos ? " " + next : std::string(" off");
      lines.push_back(shown);
    }
    return lines;
  }

  static std::unique_ptr<testsupport::XServer> server_;
};

std::unique_ptr<testsupport::XServer> X11MutterLayoutTest::server_;

const std::vector<std::string> kX11SideBySide = {"DUMMY0 primary 1024x768+0+0", "DUMMY1 1024x768+1024+0"};

TEST_F(X11MutterLayoutTest, ReadsTheDummysOutputsInPhysicalPixels) {
  EXPECT_FALSE(display_->Layout().logicalPlaces);  // Mutter's layout mode 2
  const Configuration read = display_->ReadConfiguration();
  ASSERT_EQ(read.outputs.size(), 2u);
  EXPECT_EQ(read.outputs[0].name, "DUMMY0");
  EXPECT_EQ(read.outputs[1].name, "DUMMY1");
  for (const OutputInfo& output : read.outputs) {
    SCOPED_TRACE(output.name);
    // Mutter's "unknown" for a monitor without an EDID is nothing known.
    EXPECT_EQ(output.make, "");
    EXPECT_EQ(output.model, "");
    EXPECT_EQ(output.serial, "");
    ASSERT_TRUE(output.mode);
    EXPECT_EQ(output.mode->refreshMilliHz, 47000u);  // Mutter's 1024x768@47.000, from RandR's timing
  }
  EXPECT_EQ(read.outputs[1].x, 1024);
  EXPECT_EQ(Shown(), kX11SideBySide);
}

TEST_F(X11MutterLayoutTest, PlacesTestsAndMovesThePrimaryThroughRandR) {
  Configuration from = display_->ReadConfiguration();
  Configuration wanted = from;
  platform::PlaceBeside(Named(wanted, "DUMMY1"), Named(wanted, "DUMMY0"), Side::Below, false);
  SwitchResult result = Apply(from, wanted, ApplyHow::Test);
  ASSERT_TRUE(result.Done()) << result.reason;
  EXPECT_EQ(Shown(), kX11SideBySide);
  result = Apply(from, wanted);
  ASSERT_TRUE(result.Done()) << result.reason;
  EXPECT_EQ(Shown(), (std::vector<std::string>{"DUMMY0 primary 1024x768+0+0", "DUMMY1 1024x768+0+768"}));

  from = display_->ReadConfiguration();
  wanted = from;
  Named(wanted, "DUMMY1").primary = true;
  Named(wanted, "DUMMY0").primary = false;
  Named(wanted, "DUMMY0").mode = Sized(800, 600);
  Named(wanted, "DUMMY1").y = 600;
  result = Apply(from, wanted);
  ASSERT_TRUE(result.Done()) << result.reason;
  EXPECT_EQ(Shown(), (std::vector<std::string>{"DUMMY0 800x600+0+0", "DUMMY1 primary 1024x768+0+600"}));
}

TEST_F(X11MutterLayoutTest, AnOutputGoesOffComesBackAndMirrors) {
  Configuration from = display_->ReadConfiguration();
  Configuration wanted = from;
  Named(wanted, "DUMMY1").enabled = false;
  SwitchResult result = Apply(from, wanted);
  ASSERT_TRUE(result.Done()) << result.reason;
  EXPECT_EQ(Shown(), (std::vector<std::string>{"DUMMY0 primary 1024x768+0+0", "DUMMY1 off"}));

  // Back on as a mirror: the same place as DUMMY0, one logical monitor.
  from = display_->ReadConfiguration();
  wanted = from;
  Named(wanted, "DUMMY1").enabled = true;
  Named(wanted, "DUMMY1").mode = Sized(1024, 768);
  Named(wanted, "DUMMY1").mirrorOf = "DUMMY0";
  result = Apply(from, wanted);
  ASSERT_TRUE(result.Done()) << result.reason;
  EXPECT_EQ(Shown(), (std::vector<std::string>{"DUMMY0 primary 1024x768+0+0", "DUMMY1 1024x768+0+0"}));
  const Configuration now = display_->ReadConfiguration();
  EXPECT_EQ(now.outputs[1].mirrorOf, "DUMMY0");
  EXPECT_EQ(now.outputs[0].mirrorOf, "");
}

// Mutter refuses a gap in its own words; a turn the dummy's CRTCs cannot make Mutter takes
// and does not show, which the reading back tells.
TEST_F(X11MutterLayoutTest, AGapIsMuttersRefusalAndATurnNotShownIsNotDone) {
  const Configuration from = display_->ReadConfiguration();
  Configuration wanted = from;
  Named(wanted, "DUMMY1").x = 1100;
  SwitchResult result = Apply(from, wanted);
  EXPECT_EQ(result.kind, SwitchKind::Refused);
  EXPECT_EQ(result.reason, "gnome: Logical monitors not adjacent");
  EXPECT_EQ(Shown(), kX11SideBySide);

  wanted = from;
  Named(wanted, "DUMMY0").transform = Transform::Rotate90;
  Named(wanted, "DUMMY1").x = 768;
  result = Apply(from, wanted);
  EXPECT_EQ(result.kind, SwitchKind::Refused);
  EXPECT_EQ(result.reason,
            "gnome: asked for DUMMY0 1024x768 32 bpp @ 47.00 Hz at 0,0 scale 1 90 primary, the display shows DUMMY0 "
            "1024x768 32 bpp @ 47.00 Hz at 0,0 scale 1 normal primary");
}

}  // namespace
