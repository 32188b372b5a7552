// One contract for every display backend, run on each (googletest's sample7: the backend
// is the parameter): the scripted double, none, x11 on a dummy Xorg with an exact mode
// list, x11 on an Xvfb without RandR, gnome on a fake DisplayConfig service on a private
// session bus, and wayland on the fake compositor (wlroots and KWin). A backend whose server cannot start
// skips with the reason. The Windows display keeps its own end-to-end tests under Wine.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/display_system.h"
#include "platform/layout_policy.h"
#include "platform/platform.h"
#include "platform/scripted_display.h"
#include "x11_platform.h"  // the backend's own entry points
#include "xorg_server.h"
#ifdef KORVANE_HAVE_GNOME
#include "fake_display_config.h"
#include "gnome_platform.h"
#endif
#ifdef KORVANE_HAVE_WAYLAND
#include "child_process.h"
#include "fake_compositor.h"
#include "fake_kde_output.h"
#include "fake_wlr_output.h"
#include "wayland/wayland_platform.h"
#endif

namespace {

using platform::Configuration;
using platform::DisplayMode;
using platform::DisplaySystem;
using platform::OutputInfo;
using platform::SwitchKind;

// The first entry is the mode a bed starts in: ScriptedBed sets 1024x768, StartDummy starts in the
// front mode, and WaylandBed points its current index at 0. Changing the front entry means
// changing ScriptedBed's numbers too.
const std::vector<testsupport::ModeSpec> kModes = {{1024, 768, 47}, {800, 600, 53}, {640, 480, 43}};

// A backend under test, with whatever keeps it running and the means to break it.
class Bed {
 public:
  // Beds are held as unique_ptr<Bed>, so this has to be virtual for a derived bed to take its
  // server or session down.
  virtual ~Bed() = default;
  // The reference is good while the bed lives, also after Lose(): the lost-connection test keeps
  // asking the display then.
  virtual DisplaySystem& Display() = 0;
  // Breaks the connection to the display; false, with why, for a backend that has none.
  virtual bool Lose(std::string& why) = 0;
};

class ScriptedBed final : public Bed {
 public:
  ScriptedBed() : display_(std::make_shared<platform::ScriptedDisplay>()) {
    // These three numbers have to fit the first entry of kModes, since the contract wants the
    // current mode to be among the listed ones.
    display_->width = 1024;
    display_->height = 768;
    display_->bitsPerPixel = 32;
    for (const auto& m : kModes)
      display_->modes.push_back(platform::MakeDevMode(m.width, m.height, 32, m.refresh));
    // A second output beside it, for a layout of more than one.
    platform::ScriptedDisplay::Output beside;
    beside.name = "SCRIPTED-2";
    // The first output covers x 0 to 1023, so starting at 1024 puts this one flush against it,
    // with neither gap nor overlap.
    beside.x = 1024;
    // Has to come after the loop above, which fills the list being taken over here.
    beside.modes = display_->modes;
    beside.width = 800;
    beside.height = 600;
    beside.bitsPerPixel = 32;
    display_->others = {beside};
  }
  DisplaySystem& Display() override { return *display_; }
  bool Lose(std::string&) override {
    // No server stands behind the double, so the loss is only a flag it is told to act on.
    display_->lost = true;
    return true;
  }

 private:
  std::shared_ptr<platform::ScriptedDisplay> display_;
};

class NoneBed final : public Bed {
 public:
  DisplaySystem& Display() override { return platform_->Display(); }
  bool Lose(std::string& why) override {
    why = "none has no connection to lose";
    return false;
  }

 private:
  // Kept for as long as the bed, because Display() hands out a reference obtained from this
  // platform.
  std::shared_ptr<platform::Platform> platform_ = platform::MakeNonePlatform();
};

class X11Bed final : public Bed {
 public:
  X11Bed(std::unique_ptr<testsupport::XServer> server, std::shared_ptr<DisplaySystem> display)
      : server_(std::move(server)), display_(std::move(display)) {}
  DisplaySystem& Display() override { return *display_; }
  bool Lose(std::string&) override {
    // Kill() waits for the process to end, so the next request is certain to meet a dead server
    // and not one still shutting down.
    server_->Kill();
    return true;
  }

  // The backend on a server just started; null, with why, when none starts.
  static std::unique_ptr<Bed> On(std::unique_ptr<testsupport::XServer> server, std::string& why) {
    // Leaves why untouched. An empty why with a null bed is how the entries in kBackends tell a
    // server that did not start from a display that did not open.
    if (!server) return nullptr;
    auto display = platform::OpenX11Display(server->DisplayName().c_str(), &why);
    if (!display) {
      // Puts the display name before the backend's own reason, as in "cannot open :7: " followed
      // by that reason.
      why = "cannot open " + server->DisplayName() + ": " + why;
      return nullptr;
    }
    return std::make_unique<X11Bed>(std::move(server), std::move(display));
  }

 private:
  // Declared before display_ because members are destroyed in reverse order: the client closes
  // first, while its server still runs.
  std::unique_ptr<testsupport::XServer> server_;
  std::shared_ptr<DisplaySystem> display_;
};

#ifdef KORVANE_HAVE_GNOME
class GnomeBed final : public Bed {
 public:
  DisplaySystem& Display() override { return *display_; }
  bool Lose(std::string&) override {
    // The bus goes down, not just the service on it, so it is the backend's own connection that
    // breaks.
    session_->bus->Kill();
    return true;
  }

  // The backend on the fake's two monitors; null, with why, when the bus cannot start.
  static std::unique_ptr<Bed> Start(std::string& why) {
    // The bed is filled in stages. An early return destroys it with the members set so far, and
    // the ones still null need no cleanup.
    auto bed = std::make_unique<GnomeBed>();
    bed->session_ = testsupport::FakeGnomeSession::Start(testsupport::TwoMonitors(), &why);
    if (!bed->session_) return nullptr;
    bed->display_ = platform::OpenGnomeDisplay(bed->session_->bus->Address(), why);
    if (!bed->display_) return nullptr;
    return bed;
  }

 private:
  // Declared before display_ so that the display is released before the session whose bus it is
  // connected to.
  std::unique_ptr<testsupport::FakeGnomeSession> session_;
  std::shared_ptr<DisplaySystem> display_;
};
#endif

#ifdef KORVANE_HAVE_WAYLAND
// The wayland backend on the fake compositor: one head listing the same modes, and a
// disabled head before it, served as wlroots (FakeWlrOutput) or KWin (FakeKdeOutput) does.
template <class Output>
class WaylandBed final : public Bed {
 public:
  static std::unique_ptr<Bed> Start(std::string& why) {
    auto compositor = testsupport::FakeCompositor::Start(&why);
    if (!compositor) return nullptr;
    // Being off and listed first, this head catches a backend that takes the first head without
    // looking at whether it is enabled.
    testsupport::FakeHead off;
    off.name = "DP-1";
    off.enabled = false;
    testsupport::FakeHead head;
    head.name = "HDMI-A-1";
    // Refreshes are given in millihertz here, so the 47 Hz of the first mode becomes 47000.
    for (const auto& m : kModes) head.modes.push_back({m.width, m.height, m.refresh * 1000, false});
    // An index into head.modes: 0 is 1024x768, the first entry of kModes.
    head.current = 0;
    // The heads are set up before the display is opened below, so the backend finds them on its
    // first look at the compositor.
    auto output = std::make_unique<Output>(*compositor, std::vector<testsupport::FakeHead>{off, head});
    // OpenWaylandDisplay takes no address, so the environment is what leads it to this compositor.
    // The object needs a name to last past that call; an unnamed temporary would be gone by the
    // end of this statement.
    const testsupport::ScopedEnvironmentVariable socket("WAYLAND_DISPLAY", compositor->SocketPath());
    auto display = platform::OpenWaylandDisplay(why);
    if (!display) return nullptr;
    // Plain new, because the constructor is private and std::make_unique could not reach it.
    return std::unique_ptr<Bed>(new WaylandBed(std::move(compositor), std::move(output), std::move(display)));
  }
  // Takes things down from the client inwards: the display, then the output served to it, and last
  // the compositor, which is left to the member's own destruction.
  ~WaylandBed() override {
    display_.reset();
    output_.reset();
  }
  DisplaySystem& Display() override { return *display_; }
  bool Lose(std::string&) override {
    // Only the compositor stops. display_ stays, so the tests can ask it what it reports without
    // one.
    compositor_->Stop();
    return true;
  }

 private:
  WaylandBed(std::unique_ptr<testsupport::FakeCompositor> compositor, std::unique_ptr<Output> output,
             std::shared_ptr<DisplaySystem> display)
      : compositor_(std::move(compositor)), output_(std::move(output)), display_(std::move(display)) {}
  std::unique_ptr<testsupport::FakeCompositor> compositor_;
  std::unique_ptr<Output> output_;
  std::shared_ptr<DisplaySystem> display_;
};
#endif

// One row of the contract: how to get a backend running and the two answers in which backends
// rightly differ. Everything else the tests expect is the same for all rows or follows from what
// the display's Layout() says.
struct BackendCase {
  const char* name;
  // Starts the backend; null, with why, when it cannot be started here.
  std::function<std::unique_ptr<Bed>(std::string& why)> start;
  // What a switch to a mode the display does not list gives, and what a restore gives.
  SwitchKind badMode;
  // Done also commits the backend to showing its starting mode again; with another kind the test
  // checks the reason's form instead.
  SwitchKind restore;
};
// googletest finds this through the argument's type, so it has to stay in the namespace of
// BackendCase. Failures then show the backend's name and not the struct's raw bytes.
void PrintTo(const BackendCase& c, std::ostream* out) { *out << c.name; }

// Rows that can change modes expect BadMode and Done. The none backend and the X server without
// RandR cannot switch at all, so even an unlisted mode gives NotSupported there.
const BackendCase kBackends[] = {
    {"scripted", [](std::string&) -> std::unique_ptr<Bed> { return std::make_unique<ScriptedBed>(); },
     SwitchKind::BadMode, SwitchKind::Done},
    {"none", [](std::string&) -> std::unique_ptr<Bed> { return std::make_unique<NoneBed>(); },
     SwitchKind::NotSupported, SwitchKind::NotSupported},
    {"x11_dummy_xorg",
     [](std::string& why) {
       // Kept apart from why because two steps can fail. StartDummy writes here, and On() writes
       // why only when the server runs but cannot be opened, so an empty why below means the
       // server itself did not start.
       std::string started;
       auto bed = X11Bed::On(testsupport::XServer::StartDummy(kModes, 24, &started), why);
       if (!bed && why.empty()) why = "cannot start a dummy Xorg server: " + started;
       return bed;
     },
     SwitchKind::BadMode, SwitchKind::Done},
    {"x11_xvfb_without_randr",
     [](std::string& why) {
       std::string started;
       // Switching the RANDR extension off leaves the backend a server with a fixed 800x600
       // screen.
       auto bed = X11Bed::On(testsupport::XServer::StartXvfbWith(800, 600, 24, {"-extension", "RANDR"}, &started), why);
       if (!bed && why.empty()) why = "cannot start Xvfb: " + started;
       return bed;
     },
     SwitchKind::NotSupported, SwitchKind::NotSupported},
#ifdef KORVANE_HAVE_GNOME
    {"gnome_fake_display_config", &GnomeBed::Start, SwitchKind::BadMode, SwitchKind::Done},
#endif
#ifdef KORVANE_HAVE_WAYLAND
    {"wayland_fake_compositor",
     [](std::string& why) { return WaylandBed<testsupport::FakeWlrOutput>::Start(why); }, SwitchKind::BadMode,
     SwitchKind::Done},
    {"kde_fake_compositor", [](std::string& why) { return WaylandBed<testsupport::FakeKdeOutput>::Start(why); },
     SwitchKind::BadMode, SwitchKind::Done},
#endif
};

// Each test gets a bed of its own, so a mode switched or a connection lost in one test does not
// reach the next.
class DisplayContract : public ::testing::TestWithParam<BackendCase> {
 protected:
  void SetUp() override {
    std::string why;
    bed_ = GetParam().start(why);
    // A skip in SetUp keeps the test body from running, which is why Display() can use bed_
    // without a null check.
    if (!bed_) GTEST_SKIP() << why;
  }

  DisplaySystem& Display() { return bed_->Display(); }

  // A failure's reason is one line that names the system.
  void ExpectReasonNamesTheSystem(const platform::SwitchResult& result) {
    // rfind from position 0 can match only at the very start, so a result of 0 means the reason
    // begins with the system's name and a colon.
    EXPECT_EQ(result.reason.rfind(std::string(Display().Name()) + ": ", 0), 0u) << result.reason;
    EXPECT_EQ(result.reason.find('\n'), std::string::npos) << result.reason;
  }

  std::unique_ptr<Bed> bed_;
};

// Compares the exact rate in millihertz, so 59940 and 60000 are different modes. A depth that is
// not given equals only another that is not given.
bool SameMode(const DisplayMode& a, const DisplayMode& b) {
  return a.width == b.width && a.height == b.height && a.bitsPerPixel == b.bitsPerPixel &&
         a.refreshMilliHz == b.refreshMilliHz && a.interlaced == b.interlaced;
}

std::string Describe(const std::optional<DisplayMode>& mode) { return mode ? platform::DescribeMode(*mode) : "none"; }

TEST_P(DisplayContract, TheCurrentModeIsListedAndIsWhatTheScreenShows) {
  const std::optional<DisplayMode> current = Display().Current();
  const std::vector<DisplayMode> modes = Display().Modes();
  const DisplaySystem::Size size = Display().ScreenSize();
  if (!current) {
    // Only a display that lists nothing shows no mode.
    EXPECT_TRUE(modes.empty()) << modes.size() << " modes listed";
    return;
  }
  EXPECT_TRUE(std::any_of(modes.begin(), modes.end(), [&](const DisplayMode& m) { return SameMode(m, *current); }))
      << Describe(current) << " is not listed";
  // ScreenSize() is the size of the output Current() describes, not of the whole layout: the
  // scripted bed has 800 more pixels to the right and still has to answer 1024.
  EXPECT_EQ(size.width, current->width);
  EXPECT_EQ(size.height, current->height);
  // A mode without a depth falls back to the display's own value, which makes the comparison hold
  // by itself.
  EXPECT_EQ(Display().BitsPerPixel(), current->bitsPerPixel.value_or(Display().BitsPerPixel()));
  EXPECT_FALSE(Display().Lost());
}

TEST_P(DisplayContract, SwitchingToEachListedModeAndBackWorks) {
  const std::optional<DisplayMode> start = Display().Current();
  const std::vector<DisplayMode> modes = Display().Modes();
  // With an empty list nothing is switched, and the test only goes on to the starting mode, if
  // there is one.
  for (const DisplayMode& mode : modes) {
    SCOPED_TRACE(platform::DescribeMode(mode));
    const platform::SwitchResult result = Display().Switch(mode);
    EXPECT_EQ(result.kind, SwitchKind::Done) << result.reason;
    EXPECT_EQ(result.reason, "");
    const std::optional<DisplayMode> now = Display().Current();
    // Stops the test here, since the next line dereferences the reading.
    ASSERT_TRUE(now);
    EXPECT_TRUE(SameMode(*now, mode)) << Describe(now);
    EXPECT_EQ(Display().ScreenSize().width, mode.width);
    EXPECT_EQ(Display().ScreenSize().height, mode.height);
  }
  if (!start) return;
  const platform::SwitchResult back = Display().Switch(*start);
  EXPECT_EQ(back.kind, SwitchKind::Done) << back.reason;
  EXPECT_TRUE(SameMode(*Display().Current(), *start));
}

TEST_P(DisplayContract, AModeTheDisplayDoesNotListIsRefusedWithTheRightKindAndNothingMoves) {
  const DisplaySystem::Size before = Display().ScreenSize();
  DisplayMode unlisted;
  unlisted.width = 1234;
  unlisted.height = 567;
  // Takes the display's own depth, so that the size is what makes this mode unlisted: no entry of
  // kModes is 1234x567.
  unlisted.bitsPerPixel = Display().BitsPerPixel();
  const platform::SwitchResult result = Display().Switch(unlisted);
  EXPECT_EQ(result.kind, GetParam().badMode) << platform::SwitchKindName(result.kind) << ": " << result.reason;
  ExpectReasonNamesTheSystem(result);
  EXPECT_EQ(Display().ScreenSize().width, before.width);
  EXPECT_EQ(Display().ScreenSize().height, before.height);
}

TEST_P(DisplayContract, RestoreGoesBackToTheModeShownAtTheFirstReading) {
  // Has to be read before the switch below: this first reading is the mode Restore() is held to.
  const std::optional<DisplayMode> start = Display().Current();
  const std::vector<DisplayMode> modes = Display().Modes();
  // Moves off the starting mode first, or a Restore() that did nothing would pass. On the scripted
  // display this goes from 1024x768 to the last entry, 640x480.
  if (!modes.empty()) ASSERT_TRUE(Display().Switch(modes.back()).Done());
  const platform::SwitchResult result = Display().Restore();
  EXPECT_EQ(result.kind, GetParam().restore) << result.reason;
  if (result.Done()) {
    ASSERT_TRUE(start);
    EXPECT_TRUE(SameMode(*Display().Current(), *start)) << Describe(Display().Current());
  } else {
    ExpectReasonNamesTheSystem(result);
  }
}

TEST_P(DisplayContract, ALostConnectionFailsCleanly) {
  // Read while the connection still works, because the list has to be empty afterwards.
  const std::vector<DisplayMode> modes = Display().Modes();
  std::string why;
  if (!bed_->Lose(why)) GTEST_SKIP() << why;
  // A mode that was listed a moment ago leaves the lost connection as the reason for the failure.
  // A display that lists nothing gets a default request and still has to answer Lost.
  DisplayMode request = modes.empty() ? DisplayMode{} : modes.back();
  const platform::SwitchResult result = Display().Switch(request);
  EXPECT_EQ(result.kind, SwitchKind::Lost) << result.reason;
  ExpectReasonNamesTheSystem(result);
  EXPECT_TRUE(Display().Lost());
  EXPECT_TRUE(Display().Modes().empty());
  EXPECT_FALSE(Display().Current());
  EXPECT_EQ(Display().ScreenSize().width, 0);
  // Lost takes precedence over the row's restore value: a backend that otherwise answers
  // NotSupported has to say Lost here too.
  EXPECT_EQ(Display().Restore().kind, SwitchKind::Lost);
}

// The whole configuration. Each case asks the display's Layout() what it takes, so that it
// holds for a backend that changes only modes as well as for one that arranges outputs.

std::vector<std::string> Names(const std::vector<OutputInfo>& outputs) {
  std::vector<std::string> names;
  for (const OutputInfo& output : outputs) names.push_back(output.name);
  return names;
}

// Gives indexes and not pointers, so one result serves the configuration read before, the one
// asked for and the one read after. A disabled output followed by an enabled one gives {1}.
std::vector<std::size_t> OnOutputs(const Configuration& config) {
  std::vector<std::size_t> on;
  for (std::size_t i = 0; i < config.outputs.size(); ++i)
    if (config.outputs[i].enabled) on.push_back(i);
  return on;
}

// Nothing moved: every output reads back as it was.
void ExpectSameLayout(DisplaySystem& display, const Configuration& before) {
  const Configuration after = display.ReadConfiguration();
  // Equal names in equal order make index i mean the same output on both sides and keep the loop
  // in range. A failure here leaves only this helper, not the calling test.
  ASSERT_EQ(Names(after.outputs), Names(before.outputs));
  for (std::size_t i = 0; i < after.outputs.size(); ++i)
    EXPECT_TRUE(platform::SameLayout(after.outputs[i], before.outputs[i]))
        << platform::DescribeLayout(after.outputs[i]) << " was " << platform::DescribeLayout(before.outputs[i]);
}

TEST_P(DisplayContract, TheConfigurationIsReadWholeAndAppliedWithOneOutputMoved) {
  const Configuration before = Display().ReadConfiguration();
  EXPECT_EQ(Names(before.outputs), Names(Display().Outputs()));
  for (const OutputInfo& output : before.outputs) {
    SCOPED_TRACE(output.name);
    EXPECT_GT(output.scale, 0);
    if (output.enabled) EXPECT_TRUE(output.mode.has_value());
  }
  // The same configuration again is nothing to do.
  const platform::SwitchResult same = platform::ApplyLayout(Display(), before, before, platform::ApplyHow::Apply);
  EXPECT_TRUE(same.Done()) << same.reason;

  const std::vector<std::size_t> on = OnOutputs(before);
  const platform::LayoutCapabilities can = Display().Layout();
  Configuration moved = before;
  if (!can.positions) {
    if (on.empty()) GTEST_SKIP() << "no output is on to move";
    // Any shift would do: the point is that a position differs from the one read, which a display
    // without positions has to refuse.
    moved.outputs[on[0]].x += 16;
    const platform::SwitchResult result = platform::ApplyLayout(Display(), before, moved, platform::ApplyHow::Apply);
    EXPECT_EQ(result.kind, SwitchKind::NotSupported) << result.reason;
    ExpectReasonNamesTheSystem(result);
    ExpectSameLayout(Display(), before);
    return;
  }
  // One output moved below another keeps the layout whole (no gap, no overlap), as every
  // system with rules about it wants.
  if (on.size() < 2) GTEST_SKIP() << "one output is on: none to move it against";
  // A reference into moved, so placing it edits the configuration that is then applied and
  // compared. With at least two outputs on, back() and front() are different ones.
  OutputInfo& output = moved.outputs[on.back()];
  platform::PlaceBeside(output, moved.outputs[on.front()], platform::Side::Below, can.logicalPlaces);
  const platform::SwitchResult result = platform::ApplyLayout(Display(), before, moved, platform::ApplyHow::Apply);
  ASSERT_TRUE(result.Done()) << result.reason;
  // Read again from the display, so the test rests on what it shows and not on the result it
  // returned.
  const Configuration after = Display().ReadConfiguration();
  ASSERT_EQ(Names(after.outputs), Names(before.outputs));
  for (std::size_t i = 0; i < after.outputs.size(); ++i)
    EXPECT_TRUE(platform::SameLayout(after.outputs[i], moved.outputs[i], &can))
        << platform::DescribeLayout(after.outputs[i]) << " asked " << platform::DescribeLayout(moved.outputs[i]);
  EXPECT_EQ(after.outputs[on.back()].x, output.x);
  EXPECT_EQ(after.outputs[on.back()].y, output.y);
}

TEST_P(DisplayContract, ALayoutIsTestedWithoutApplyingOrRefusedAsNotSupported) {
  const Configuration before = Display().ReadConfiguration();
  const platform::LayoutCapabilities can = Display().Layout();
  const std::vector<std::size_t> on = OnOutputs(before);
  Configuration wanted = before;
  // Without positions or a second output that is on, wanted stays equal to before. The answer
  // still has to follow can.tests, even for a layout that changes nothing.
  if (can.positions && on.size() >= 2)
    platform::PlaceBeside(wanted.outputs[on.back()], wanted.outputs[on.front()], platform::Side::Below,
                          can.logicalPlaces);
  const platform::SwitchResult result = platform::ApplyLayout(Display(), before, wanted, platform::ApplyHow::Test);
  if (can.tests) {
    EXPECT_TRUE(result.Done()) << result.reason;
  } else {
    EXPECT_EQ(result.kind, SwitchKind::NotSupported) << result.reason;
    ExpectReasonNamesTheSystem(result);
  }
  // Checked after both answers: a test that succeeds may move as little as one that is refused.
  ExpectSameLayout(Display(), before);
}

// Picks the first field Layout() says the display does not take and changes only that one, so the
// refusal can have no other cause. A display that lacks several is tried on the first in the order
// below.
TEST_P(DisplayContract, AFieldTheDisplayDoesNotTakeIsRefusedBeforeAnythingMoves) {
  const Configuration before = Display().ReadConfiguration();
  if (before.outputs.empty()) GTEST_SKIP() << "no outputs";
  const platform::LayoutCapabilities can = Display().Layout();
  const std::vector<std::size_t> on = OnOutputs(before);
  Configuration wanted = before;
  // Prefers an output that is on. Index 0 exists as the fallback because a configuration without
  // outputs was skipped above.
  OutputInfo& output = wanted.outputs[on.empty() ? 0 : on[0]];
  std::string field;
  // For an output that is off, turning it on is the one change tried; if the display can do that,
  // field stays empty and the test skips.
  if (!output.enabled) {
    if (!can.onOff) {
      output.enabled = true;
      field = "turning it on";
    }
  } else if (!can.scale) {
    output.scale = 2;
    field = "scale";
  } else if (!can.rotation) {
    output.transform = platform::Transform::Rotate90;
    field = "rotation";
  } else if (!can.reflection) {
    output.transform = platform::Transform::Flipped;
    field = "reflection";
  } else if (!can.positions) {
    output.x += 16;
    field = "position";
  } else if (!can.primary) {
    output.primary = !output.primary;
    field = "primary";
  } else if (!can.mirror && wanted.outputs.size() > 1) {
    // An output cannot stand in as its own source, so another is named: index 1 when the changed
    // output is 0, otherwise 0. The size check above guarantees that index 1 exists.
    output.mirrorOf = wanted.outputs[on[0] == 0 ? 1 : 0].name;
    field = "mirror";
  } else if (!can.onOff) {
    output.enabled = false;
    // Cleared along with enabled, so the request describes an output that is off and not one that
    // is off yet has a mode.
    output.mode.reset();
    field = "turning it off";
  }
  if (field.empty()) GTEST_SKIP() << "the display takes every field";
  SCOPED_TRACE(field);
  const platform::SwitchResult result = platform::ApplyLayout(Display(), before, wanted, platform::ApplyHow::Apply);
  EXPECT_EQ(result.kind, SwitchKind::NotSupported) << result.reason;
  ExpectReasonNamesTheSystem(result);
  // With several outputs the reason has to say which one the refused field belongs to.
  EXPECT_NE(result.reason.find(output.name), std::string::npos) << result.reason;
  ExpectSameLayout(Display(), before);
}

// The case name becomes the last part of the test's name, as in
// Backends/DisplayContract.ALostConnectionFailsCleanly/scripted. googletest accepts only letters,
// digits and underscores there and wants each name once, which binds new rows in kBackends.
INSTANTIATE_TEST_SUITE_P(Backends, DisplayContract, ::testing::ValuesIn(kBackends),
                         [](const ::testing::TestParamInfo<BackendCase>& info) { return std::string(info.param.name); });

}  // namespace
