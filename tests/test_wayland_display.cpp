// The wayland backend on the fake compositor, served as wlroots (zwlr_output_manager_v1)
// and as KWin (kde_output_device_v2, kde_output_management_v2): what it reads, how it
// switches, and how it ends every fault of the compositor with a clear result, never a
// hang. What both protocols share runs on both; each protocol's own cases after.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "child_process.h"
#include "fake_compositor.h"
#include "fake_kde_output.h"
#include "fake_wlr_output.h"
#include "platform/display_system.h"
#include "platform/layout_policy.h"
#include "platform/platform.h"
#include "wayland/wayland_platform.h"

namespace {

using platform::ApplyHow;
using platform::Configuration;
using platform::DisplayMode;
using platform::SwitchKind;
using platform::Transform;
using testsupport::FakeAnswer;
using testsupport::FakeHead;
using testsupport::FakeOutputs;

// Three heads: a disabled one first, so the display is the second; 59.94 Hz modes, one
// size at two refreshes, a preferred mode; each enabled head placed, turned and scaled.
std::vector<FakeHead> Heads() {
  FakeHead off;
  off.name = "DP-1";
  off.enabled = false;
  off.modes = {{1024, 768, 60000, true}};
  FakeHead main;
  main.name = "HDMI-A-1";
  main.description = "Korvane Fake 1 (HDMI-A-1)";
  main.make = "Korvane";
  main.model = "Fake 1";
  main.serial = "0001";
  main.modes = {{1920, 1080, 60000, true}, {1280, 720, 60000}, {1280, 720, 59940}, {800, 600, 60317}, {640, 480, 59940}};
  main.current = 0;
  main.y = 120;
  main.transform = 2;  // 180 degrees
  main.scale256 = 384;
  FakeHead side;
  side.name = "DP-2";
  side.x = 1920;
  side.y = 40;
  side.transform = 1;  // 90 degrees
  side.scale256 = 512;
  side.modes = {{1024, 768, 60004}};
  side.current = 0;
  return {off, main, side};
}

// WAYLAND_DISPLAY (and nothing else Wayland) for the life of the object.
class WaylandEnvironment {
 public:
  // libwayland takes an already connected descriptor from WAYLAND_SOCKET before it looks at
  // WAYLAND_DISPLAY, so a value inherited from the session would lead the backend past the fake
  // compositor.
  explicit WaylandEnvironment(const std::string& socket) : display_("WAYLAND_DISPLAY", socket) {
    if (const char* s = std::getenv("WAYLAND_SOCKET")) savedSocket_ = s;
    unsetenv("WAYLAND_SOCKET");
  }
  ~WaylandEnvironment() {
    // An empty saved value means there is nothing to put back.
    if (!savedSocket_.empty()) setenv("WAYLAND_SOCKET", savedSocket_.c_str(), 1);
  }

 private:
  testsupport::ScopedEnvironmentVariable display_;
  std::string savedSocket_;
};

// One output protocol of the fake compositor, and the words its display uses.
struct Protocol {
  const char* name;
  testsupport::FakeProtocol fake;
  const char* system;          // the display's name, and the first word of its reasons
  const char* description;     // what follows "SYSTEM on SOCKET, "
  const char* head;            // a head in reasons ("head HDMI-A-1 ...")
  const char* kind;            // what the compositor has none of ("has no head named ...")
  const char* unknownRefresh;  // what a reason says of a refresh the compositor did not give
  bool customModesAndTests;
  bool cancels;  // answers cancelled when the state moved since the configuration was made
  bool primary;  // a configuration names the primary output
};
void PrintTo(const Protocol& p, std::ostream* out) { *out << p.name; }

const Protocol kWlroots = {"wlroots", testsupport::FakeProtocol::Wlroots, "wayland", "zwlr_output_manager_v1 version 2",
                           "head", "head", " at 0.000 Hz", true, true, false};
const Protocol kKde = {"kde", testsupport::FakeProtocol::Kde, "kde", "kde_output_management_v2 version 3", "output",
                       "output device", "", false, false, true};

// The display on the fake compositor serving one protocol.
class OnFakeCompositor {
 protected:
  void Serve(const Protocol& protocol) {
    protocol_ = &protocol;
    std::string why;
    compositor_ = testsupport::FakeCompositor::Start(&why);
    ASSERT_TRUE(compositor_) << why;
    output_ = testsupport::ServeOutputs(protocol.fake, *compositor_, Heads());
    environment_ = std::make_unique<WaylandEnvironment>(compositor_->SocketPath());
  }
  void Stop() {
    display_.reset();
    output_.reset();
  }

  platform::DisplaySystem& Open() {
    std::string why;
    display_ = platform::OpenWaylandDisplay(why);
    // An ASSERT cannot be used in a function that returns a value, so the failure is recorded here
    // and the throw ends the test before a null display is dereferenced.
    EXPECT_TRUE(display_) << why;
    if (!display_) throw std::runtime_error(why);
    return *display_;
  }

  // A mode by its numbers alone, as a person or a journal gives it.
  static DisplayMode ByHand(int width, int height, std::uint32_t refreshMilliHz) {
    DisplayMode mode;
    mode.width = width;
    mode.height = height;
    mode.refreshMilliHz = refreshMilliHz;
    return mode;
  }

  // Where the compositor has a head now: "X,Y TRANSFORM SCALE256", as its state says.
  std::string Placed(const std::string& name) {
    for (const FakeHead& head : output_->Heads())
      if (head.name == name)
        return std::to_string(head.x) + "," + std::to_string(head.y) + " " + std::to_string(head.transform) + " " +
               std::to_string(head.scale256);
    return "no head";
  }

  std::string Shown(const std::string& name) {
    for (const FakeHead& head : output_->Heads())
      if (head.name == name) return testsupport::ShownText(head);
    return "no head";
  }

  // text with the protocol's words for {system}, {head} and {unknown refresh}.
  std::string Words(std::string text) const {
    const std::pair<std::string, const char*> words[] = {
        {"{system}", protocol_->system}, {"{head}", protocol_->head}, {"{unknown refresh}", protocol_->unknownRefresh}};
    for (const auto& [word, value] : words)
      for (std::size_t at; (at = text.find(word)) != std::string::npos;) text.replace(at, word.size(), value);
    return text;
  }

  const Protocol* protocol_ = nullptr;
  std::unique_ptr<testsupport::FakeCompositor> compositor_;
  std::unique_ptr<FakeOutputs> output_;
  std::unique_ptr<WaylandEnvironment> environment_;
  std::shared_ptr<platform::DisplaySystem> display_;
};

class WaylandDisplayTest : public ::testing::TestWithParam<Protocol>, protected OnFakeCompositor {
 protected:
  void SetUp() override { Serve(GetParam()); }
  void TearDown() override { Stop(); }
};

TEST_P(WaylandDisplayTest, ReadsTheFirstEnabledHeadItsModesAndEveryHead) {
  platform::DisplaySystem& display = Open();
  EXPECT_EQ(display.Name(), std::string(GetParam().system));
  EXPECT_EQ(display.Description(),
            std::string(GetParam().system) + " on " + compositor_->SocketPath() + ", " + GetParam().description);
  EXPECT_EQ(display.Capabilities().customModes, GetParam().customModesAndTests);
  EXPECT_EQ(display.Capabilities().testsModes, GetParam().customModesAndTests);
  const std::vector<DisplayMode> modes = display.Modes();
  struct Expected {
    int width, height;
    std::uint32_t refresh;
    bool preferred;
  };
  const Expected expected[] = {{1920, 1080, 60000, true}, {1280, 720, 60000, false}, {1280, 720, 59940, false},
                               {800, 600, 60317, false},  {640, 480, 59940, false}};
  ASSERT_EQ(modes.size(), std::size(expected));
  for (std::size_t i = 0; i < modes.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(modes[i].width, expected[i].width);
    EXPECT_EQ(modes[i].height, expected[i].height);
    EXPECT_EQ(modes[i].refreshMilliHz, expected[i].refresh);
    EXPECT_EQ(modes[i].preferred, expected[i].preferred);
    EXPECT_EQ(modes[i].bitsPerPixel, 32);
    EXPECT_EQ(modes[i].output, "HDMI-A-1");
  }
  const auto current = display.Current();
  ASSERT_TRUE(current);
  EXPECT_EQ(current->width, 1920);
  EXPECT_EQ(display.ScreenSize().width, 1920);
  EXPECT_EQ(display.BitsPerPixel(), 32);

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

  // A head turned a quarter shows its mode sideways.
  std::string why;
  ASSERT_TRUE(display.SelectOutput("DP-2", why)) << why;
  EXPECT_EQ(display.ScreenSize().width, 768);
  EXPECT_EQ(display.ScreenSize().height, 1024);
  EXPECT_FALSE(display.SelectOutput("VGA-9", why));
  EXPECT_EQ(why, Words("{system}: the compositor has no ") + GetParam().kind + " named 'VGA-9'");
  EXPECT_EQ(display.ScreenSize().width, 768);

  // Every transform turned a quarter (90 or 270 degrees, flipped or not) shows the size
  // sideways; the others show it as it is.
  const bool sideways[] = {false, true, false, true, false, true, false, true};
  for (int transform = 0; transform < 8; ++transform) {
    SCOPED_TRACE(transform);
    auto heads = Heads();
    heads[2].transform = transform;
    output_->SetHeads(heads);
    EXPECT_EQ(display.ScreenSize().width, sideways[transform] ? 768 : 1024);
    EXPECT_EQ(display.ScreenSize().height, sideways[transform] ? 1024 : 768);
  }
}

// On a compositor that resets what a configuration leaves unset (wlroots; KWin keeps
// it), so that each head's place, turn and scale stay only when the switch keeps them.
TEST_P(WaylandDisplayTest, SwitchesToEachListedModeKeepingTheOtherHeadsAsTheyAre) {
  if (auto* wlr = dynamic_cast<testsupport::FakeWlrOutput*>(output_.get())) wlr->ResetUnsetPlacement(true);
  platform::DisplaySystem& display = Open();
  for (const DisplayMode& mode : display.Modes()) {
    SCOPED_TRACE(platform::DescribeMode(mode));
    const auto result = display.Switch(mode);
    EXPECT_EQ(result.kind, SwitchKind::Done) << result.reason;
    EXPECT_EQ(Shown("HDMI-A-1"), std::to_string(mode.width) + "x" + std::to_string(mode.height) + "@" +
                                     std::to_string(mode.refreshMilliHz));
    EXPECT_EQ(display.Current()->refreshMilliHz, mode.refreshMilliHz);
  }
  // 59.94 and 60 Hz at one size each switch to their own mode; the others stayed.
  const std::vector<std::string> applied = output_->Applied();
  ASSERT_EQ(applied.size(), 5u);
  EXPECT_EQ(applied[2], "DP-1 off, HDMI-A-1 1280x720@59940, DP-2 1024x768@60004");
  const auto heads = output_->Heads();
  EXPECT_EQ(heads[1].y, 120);
  EXPECT_EQ(heads[1].transform, 2);
  EXPECT_EQ(heads[1].scale256, 384);
  EXPECT_EQ(heads[2].x, 1920);
  EXPECT_EQ(heads[2].transform, 1);
  EXPECT_EQ(heads[2].scale256, 512);
  EXPECT_EQ(display.Restore().kind, SwitchKind::Done);
  EXPECT_EQ(Shown("HDMI-A-1"), "1920x1080@60000");
}

// A mode alone leaves a KWin device that is off as it is: the switch lights it.
TEST_P(WaylandDisplayTest, ASwitchOnAHeadThatIsOffLightsItAtTheMode) {
  platform::DisplaySystem& display = Open();
  std::string why;
  ASSERT_TRUE(display.SelectOutput("DP-1", why)) << why;
  EXPECT_FALSE(display.Current());
  const auto result = display.Switch(display.Modes()[0]);
  EXPECT_EQ(result.kind, SwitchKind::Done) << result.reason;
  EXPECT_EQ(Shown("DP-1"), "1024x768@60000");
  ASSERT_TRUE(display.Current());
  EXPECT_EQ(display.Current()->width, 1024);
  EXPECT_EQ(output_->Applied(),
            std::vector<std::string>{"DP-1 1024x768@60000, HDMI-A-1 1920x1080@60000, DP-2 1024x768@60004"});
}

TEST_P(WaylandDisplayTest, ARequestByHandMatchesSizeAndRefreshAndOtherDepthsAreBadModes) {
  platform::DisplaySystem& display = Open();
  struct Case {
    int width, height, bits;
    std::uint32_t refresh;
    SwitchKind kind;
    const char* shown;
  };
  const Case cases[] = {
      {1280, 720, 32, 0, SwitchKind::Done, "1280x720@60000"},  // refresh 0: the first of that size
      {1280, 720, 0, 59940, SwitchKind::Done, "1280x720@59940"},
      {1280, 720, 32, 50000, SwitchKind::BadMode, "1280x720@59940"},
      {800, 600, 16, 0, SwitchKind::BadMode, "1280x720@59940"},
      {1234, 567, 32, 0, SwitchKind::BadMode, "1280x720@59940"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " " + std::to_string(c.bits));
    DisplayMode mode;
    mode.width = c.width;
    mode.height = c.height;
    if (c.bits != 0) mode.bitsPerPixel = c.bits;
    mode.refreshMilliHz = c.refresh;
    const auto result = display.Switch(mode);
    EXPECT_EQ(result.kind, c.kind) << result.reason;
    if (!result.Done()) {
      EXPECT_EQ(result.reason.rfind(Words("{system}: "), 0), 0u) << result.reason;
    }
    EXPECT_EQ(Shown("HDMI-A-1"), c.shown);
  }
  DisplayMode unlisted;
  unlisted.width = 1600;
  unlisted.height = 900;
  EXPECT_EQ(display.Switch(unlisted).reason, Words("{system}: {head} HDMI-A-1 lists no mode 1600x900"));
}

// Each answer the compositor may give, and the faults it may have.
TEST_P(WaylandDisplayTest, EveryAnswerAndFaultEndsInAClearResult) {
  struct Case {
    const char* name;
    std::vector<FakeAnswer> script;
    SwitchKind kind;
    const char* reason;  // "" for done; for a lost connection, how its line begins
    const char* shown;
    int nudgeHeight = 0, nudgeRefresh = 0;  // ShowNudged's change of the mode asked for
    bool cancelled = false;                 // only where the protocol cancels
  };
  const Case cases[] = {
      {"succeeded", {FakeAnswer::Succeed}, SwitchKind::Done, "", "800x600@60317"},
      {"failed", {FakeAnswer::Fail}, SwitchKind::Refused,
       "{system}: the compositor refused mode 800x600 at 60.317 Hz on {head} HDMI-A-1", "1920x1080@60000"},
      {"cancelled once", {FakeAnswer::Cancel, FakeAnswer::Succeed}, SwitchKind::Done, "", "800x600@60317", 0, 0, true},
      {"cancelled twice", {FakeAnswer::Cancel, FakeAnswer::Cancel}, SwitchKind::Refused,
       "{system}: the compositor cancelled the configuration twice: its outputs kept changing", "1920x1080@60000", 0, 0,
       true},
      {"a head changed between serial and apply", {FakeAnswer::ChangeFirst, FakeAnswer::Succeed}, SwitchKind::Done, "",
       "800x600@60317", 0, 0, true},
      {"succeeded, but shows another mode", {FakeAnswer::ShowOtherMode}, SwitchKind::Refused,
       "{system}: the compositor said it applied 800x600 at 60.317 Hz, but {head} HDMI-A-1 shows 1920x1080 at 60.000 Hz",
       "1920x1080@60000"},
      {"succeeded, but shows the width asked at another height", {FakeAnswer::ShowNudged}, SwitchKind::Refused,
       "{system}: the compositor said it applied 800x600 at 60.317 Hz, but {head} HDMI-A-1 shows 800x608 at 60.317 Hz",
       "800x608@60317", 8, 0},
      {"succeeded, showing the refresh asked within a millihertz", {FakeAnswer::ShowNudged}, SwitchKind::Done, "",
       "800x600@60318", 0, 1},
      {"succeeded, but shows a refresh 2 mHz off", {FakeAnswer::ShowNudged}, SwitchKind::Refused,
       "{system}: the compositor said it applied 800x600 at 60.317 Hz, but {head} HDMI-A-1 shows 800x600 at 60.319 Hz",
       "800x600@60319", 0, 2},
      {"succeeded, but shows the size asked at no refresh said", {FakeAnswer::ShowNudged}, SwitchKind::Refused,
       "{system}: the compositor said it applied 800x600 at 60.317 Hz, but {head} HDMI-A-1 shows 800x600{unknown refresh}",
       "800x600@0", 0, -60317},
      {"never answers", {FakeAnswer::NeverAnswer}, SwitchKind::TimedOut, "{system}: the compositor on '",
       "1920x1080@60000"},
      {"drops the connection during the apply", {FakeAnswer::Drop}, SwitchKind::Lost,
       "{system}: the connection to the compositor on '", "1920x1080@60000"},
  };
  const testsupport::ScopedEnvironmentVariable timeout("KORVANE_CONNECT_TIMEOUT", "0.5");
  for (const Case& c : cases) {
    if (c.cancelled && !GetParam().cancels) continue;
    SCOPED_TRACE(c.name);
    output_->SetHeads(Heads());
    output_->Script(c.script);
    output_->Nudge(c.nudgeHeight, c.nudgeRefresh);
    platform::DisplaySystem& display = Open();
    const DisplayMode mode = display.Modes()[3];
    const auto started = std::chrono::steady_clock::now();
    const auto result = display.Switch(mode);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    EXPECT_EQ(result.kind, c.kind) << result.reason;
    const bool gone = c.kind == SwitchKind::TimedOut || c.kind == SwitchKind::Lost;
    if (gone) {
      EXPECT_EQ(result.reason.rfind(Words(c.reason), 0), 0u) << result.reason;
    } else {
      EXPECT_EQ(result.reason, Words(c.reason));
    }
    EXPECT_EQ(Shown("HDMI-A-1"), c.shown);
    EXPECT_EQ(display.Lost(), gone);
    EXPECT_EQ(display.TimedOut(), c.kind == SwitchKind::TimedOut);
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

TEST_P(WaylandDisplayTest, ChangesByOthersAreSeenFromTheirEventsWithoutAWait) {
  platform::DisplaySystem& display = Open();
  const int waits = compositor_->Waits();
  const int syncs = compositor_->Requests("wl_display.sync");
  auto heads = Heads();
  heads[1].current = 4;
  output_->SetHeads(heads);
  ASSERT_TRUE(display.Current());
  EXPECT_EQ(display.Current()->width, 640);
  EXPECT_EQ(display.Current()->refreshMilliHz, 59940u);
  EXPECT_EQ(compositor_->Requests("wl_display.sync"), syncs);
  // KWin's management is bound last, with nothing waited for: the compositor may count
  // that bind among the waits only once the first reading has sent it.
  if (protocol_ == &kWlroots) {
    EXPECT_EQ(compositor_->Waits(), waits);
  }
}

// Restore refuses, with the head's name, where the first reading showed no mode; a first mode no longer listed is asked for by
// size where custom modes are taken, while a switch by hand to that size stays a bad mode.
TEST_P(WaylandDisplayTest, RestoreRefusesAHeadFirstShowingNoModeAndAsksForAnUnlistedFirstModeBySize) {
  platform::DisplaySystem& display = Open();
  std::string why;
  ASSERT_TRUE(display.SelectOutput("DP-1", why)) << why;
  platform::SwitchResult result = display.Restore();
  EXPECT_EQ(result.kind, SwitchKind::Refused);
  EXPECT_EQ(result.reason, Words("{system}: {head} DP-1 showed no mode when it was first read"));

  auto heads = Heads();
  heads[1].modes.erase(heads[1].modes.begin());  // 1920x1080, shown at the first reading
  heads[1].current = 0;
  output_->SetHeads(heads);
  ASSERT_TRUE(display.SelectOutput("HDMI-A-1", why)) << why;
  DisplayMode byHand;
  byHand.width = 1920;
  byHand.height = 1080;
  byHand.refreshMilliHz = 60000;
  EXPECT_EQ(display.Switch(byHand).kind, SwitchKind::BadMode);
  result = display.Restore();
  if (GetParam().customModesAndTests) {
    EXPECT_TRUE(result.Done()) << result.reason;
    EXPECT_EQ(Shown("HDMI-A-1"), "1920x1080@60000");
  } else {
    EXPECT_EQ(result.kind, SwitchKind::Refused);
    EXPECT_EQ(result.reason, Words("{system}: {head} HDMI-A-1 no longer lists 1920x1080 at 60.000 Hz"));
    EXPECT_EQ(Shown("HDMI-A-1"), "1280x720@60000");
  }
}

// The whole configuration as the compositor describes it, read in one reading of the
// registry for the whole opening; Outputs() is that reading.
TEST_P(WaylandDisplayTest, ReadsTheWholeConfigurationAfterOneReadingOfTheRegistry) {
  platform::DisplaySystem& display = Open();
  EXPECT_EQ(compositor_->Requests("wl_display.get_registry"), 1);
  EXPECT_EQ(compositor_->Requests("wl_display.sync"), 1);
  const Configuration read = display.ReadConfiguration();
  ASSERT_EQ(read.outputs.size(), 3u);
  EXPECT_EQ(platform::DescribeLayout(read.outputs[0]), "DP-1 off");
  EXPECT_EQ(platform::DescribeLayout(read.outputs[1]),
            "HDMI-A-1 1920x1080 32 bpp @ 60.00 Hz at 0,120 scale 1.5 180 primary");
  EXPECT_EQ(platform::DescribeLayout(read.outputs[2]), "DP-2 1024x768 32 bpp @ 60.00 Hz at 1920,40 scale 2 90");
  const auto outputs = display.Outputs();
  ASSERT_EQ(outputs.size(), read.outputs.size());
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    EXPECT_TRUE(platform::SameLayout(outputs[i], read.outputs[i])) << platform::DescribeLayout(outputs[i]);
    EXPECT_EQ(outputs[i].make, read.outputs[i].make);
  }
  EXPECT_EQ(read.outputs[1].serial, "0001");

  const platform::LayoutCapabilities can = display.Layout();
  EXPECT_TRUE(can.modes && can.positions && can.scale && can.rotation && can.reflection && can.onOff);
  EXPECT_TRUE(can.oneStep);
  EXPECT_TRUE(can.logicalPlaces);
  EXPECT_FALSE(can.mirror);
  EXPECT_EQ(can.tests, GetParam().customModesAndTests);
  EXPECT_EQ(can.primary, GetParam().primary);
}

// One configuration over every head: a head turned on below another, a mode changed with
// place, turn and scale, a head placed beside it flipped and scaled; then one turned off.
TEST_P(WaylandDisplayTest, AppliesAWholeLayoutInOneConfiguration) {
  platform::DisplaySystem& display = Open();
  const Configuration from = display.ReadConfiguration();
  Configuration wanted = from;
  platform::OutputInfo& off = wanted.outputs[0];
  platform::OutputInfo& main = wanted.outputs[1];
  platform::OutputInfo& side = wanted.outputs[2];
  main.mode = display.Modes()[2];  // 1280x720 at 59.94 Hz, its own mode object
  main.x = main.y = 0;
  main.scale = 1;
  main.transform = Transform::Normal;
  side.transform = Transform::Flipped270;
  side.scale = 1.25;
  platform::PlaceBeside(side, main, platform::Side::RightOf, true);
  off.enabled = true;
  off.mode = ByHand(1024, 768, 60000);
  platform::PlaceBeside(off, main, platform::Side::Below, true);
  auto result = platform::ApplyLayout(display, from, wanted, ApplyHow::Apply);
  EXPECT_EQ(result.kind, SwitchKind::Done) << result.reason;
  EXPECT_EQ(output_->Applied(),
            std::vector<std::string>{"DP-1 1024x768@60000, HDMI-A-1 1280x720@59940, DP-2 1024x768@60004"});
  EXPECT_EQ(Placed("DP-1"), "0,720 0 256");
  EXPECT_EQ(Placed("HDMI-A-1"), "0,0 0 256");
  EXPECT_EQ(Placed("DP-2"), "1280,0 7 320");

  const Configuration now = display.ReadConfiguration();
  wanted = now;
  wanted.outputs[2].enabled = false;
  result = platform::ApplyLayout(display, now, wanted, ApplyHow::Apply);
  EXPECT_EQ(result.kind, SwitchKind::Done) << result.reason;
  EXPECT_EQ(Shown("DP-2"), "off");
  EXPECT_EQ(output_->Applied().size(), 2u);
  EXPECT_EQ(Placed("HDMI-A-1"), "0,0 0 256");
}

// Refused by the compositor: its word, with what was asked; refused before asking: a mode
// a head does not list where no custom mode can be made.
TEST_P(WaylandDisplayTest, ARefusedLayoutSaysWhatWasAskedAndChangesNothing) {
  platform::DisplaySystem& display = Open();
  const Configuration from = display.ReadConfiguration();
  Configuration wanted = from;
  wanted.outputs[2].x = 0;
  wanted.outputs[2].y = 1200;
  output_->Script({FakeAnswer::Fail});
  auto result = platform::ApplyLayout(display, from, wanted, ApplyHow::Apply);
  EXPECT_EQ(result.kind, SwitchKind::Refused);
  EXPECT_EQ(result.reason,
            Words("{system}: the compositor refused the configuration (DP-2 1024x768 32 bpp @ 60.00 Hz at 0,1200 scale 2 90)"));
  EXPECT_EQ(Placed("DP-2"), "1920,40 1 512");
  EXPECT_TRUE(output_->Applied().empty());

  wanted = from;
  wanted.outputs[1].mode = ByHand(1600, 900, 0);
  result = platform::ApplyLayout(display, from, wanted, ApplyHow::Apply);
  if (GetParam().customModesAndTests) {
    EXPECT_EQ(result.kind, SwitchKind::Done) << result.reason;
    EXPECT_EQ(Shown("HDMI-A-1"), "1600x900@0");
  } else {
    EXPECT_EQ(result.kind, SwitchKind::BadMode);
    EXPECT_EQ(result.reason, "kde: output HDMI-A-1 lists no mode 1600x900");
    EXPECT_EQ(Shown("HDMI-A-1"), "1920x1080@60000");
  }
}

// The wait for changes: another client's change ends it (the limit is only there to fail),
// a timeout with nothing changing is quiet, and a compositor gone is lost.
TEST_P(WaylandDisplayTest, WaitForChangeTellsOfAnotherClientsChangeAndOfTheCompositorGoing) {
  using Change = platform::DisplaySystem::Change;
  platform::DisplaySystem& display = Open();
  EXPECT_EQ(display.WaitForChange(0), Change::Quiet);  // listening from here on
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(display.WaitForChange(50), Change::Quiet);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
  auto heads = Heads();
  heads[1].current = 4;
  output_->SetHeads(heads);
  EXPECT_EQ(display.WaitForChange(120000), Change::Changed);
  ASSERT_TRUE(display.Current());
  EXPECT_EQ(display.Current()->width, 640);
  Change after;
  while ((after = display.WaitForChange(0)) == Change::Changed) {
  }
  EXPECT_EQ(after, Change::Quiet);
  output_.reset();  // the compositor stops, closing every connection
  EXPECT_EQ(display.WaitForChange(-1), Change::Lost);
  EXPECT_TRUE(display.Lost());
}

TEST_P(WaylandDisplayTest, TheTableChoosesWaylandFirstWithTheProtocolsDisplay) {
  std::string whyNot;
  std::vector<std::string> others;
  auto chosen = platform::OpenSystemPlatform(whyNot, &others);
  ASSERT_TRUE(chosen) << whyNot;
  EXPECT_EQ(chosen->Name(), std::string("wayland"));
  EXPECT_EQ(chosen->Display().Name(), std::string(GetParam().system));
  ASSERT_FALSE(others.empty());
  EXPECT_EQ(others.back(), "none: not tried: wayland opened first");
}

INSTANTIATE_TEST_SUITE_P(Protocols, WaylandDisplayTest, ::testing::Values(kWlroots, kKde),
                         [](const ::testing::TestParamInfo<Protocol>& info) { return std::string(info.param.name); });

// What only the wlroots protocol has: custom modes, tests, the serial, sway's quirks.
class WaylandWlrootsTest : public ::testing::Test, protected OnFakeCompositor {
 protected:
  void SetUp() override { Serve(kWlroots); }
  void TearDown() override { Stop(); }
  testsupport::FakeWlrOutput& Wlr() { return static_cast<testsupport::FakeWlrOutput&>(*output_); }
};

TEST_F(WaylandWlrootsTest, CustomModesAreMadeAndARefusedOneSaysSo) {
  platform::DisplaySystem& display = Open();
  EXPECT_TRUE(display.Capabilities().customModes);
  auto result = display.SwitchCustom(1000, 700, 59940);
  EXPECT_EQ(result.kind, SwitchKind::Done) << result.reason;
  EXPECT_EQ(Shown("HDMI-A-1"), "1000x700@59940");
  EXPECT_EQ(display.Current()->width, 1000);
  Wlr().SetLargestCustomMode(4096, 4096);
  result = display.SwitchCustom(5000, 700, 0);
  EXPECT_EQ(result.kind, SwitchKind::Refused);
  EXPECT_EQ(result.reason, "wayland: the compositor refused custom mode 5000x700 on head HDMI-A-1");
  EXPECT_EQ(Shown("HDMI-A-1"), "1000x700@59940");
  EXPECT_EQ(display.SwitchCustom(0, 700, 0).kind, SwitchKind::BadMode);
}

// sway 1.7 says succeeded, then describes the head as disabled with one 0x0 mode, while
// the mode is applied (its own IPC shows it): the answer is taken, as documented.
TEST_F(WaylandWlrootsTest, ACustomModeTheCompositorCannotDescribeIsTakenOnItsWord) {
  Wlr().DescribeCustomModesAsSway17(true);
  platform::DisplaySystem& display = Open();
  const auto result = display.SwitchCustom(800, 600, 0);
  EXPECT_EQ(result.kind, SwitchKind::Done) << result.reason;
  EXPECT_EQ(Shown("HDMI-A-1"), "800x600@0");
  ASSERT_TRUE(display.Current());
  EXPECT_EQ(display.Current()->width, 800);
  // The 0x0 mode is no mode anyone can switch to.
  for (const DisplayMode& mode : display.Modes()) EXPECT_GT(mode.width, 0);
  // Listed as enabled, at that mode.
  auto outputs = display.Outputs();
  EXPECT_TRUE(outputs[1].enabled);
  ASSERT_TRUE(outputs[1].mode);
  EXPECT_EQ(outputs[1].mode->width, 800);
  // A second custom mode on the head sway now calls disabled.
  EXPECT_TRUE(display.SwitchCustom(1280, 720, 59940).Done());
  EXPECT_EQ(Shown("HDMI-A-1"), "1280x720@59940");
  // Switching another head keeps this one on, and it is still taken at its mode.
  std::string why;
  ASSERT_TRUE(display.SelectOutput("DP-2", why)) << why;
  EXPECT_TRUE(display.Switch(display.Modes()[0]).Done());
  EXPECT_EQ(Shown("HDMI-A-1"), "1280x720@59940");
  outputs = display.Outputs();
  EXPECT_TRUE(outputs[1].enabled);
  ASSERT_TRUE(outputs[1].mode);
  EXPECT_EQ(outputs[1].mode->width, 1280);
  // Once the compositor describes the head otherwise, that description holds.
  auto heads = Heads();
  heads[1].current = 4;
  output_->SetHeads(heads);
  outputs = display.Outputs();
  ASSERT_EQ(outputs.size(), 3u);
  ASSERT_TRUE(outputs[1].mode);
  EXPECT_EQ(outputs[1].mode->width, 640);
}

// A compositor may answer succeeded before it describes the new state, in a later message.
TEST_F(WaylandWlrootsTest, ASwitchWaitsForTheDescriptionThatComesAfterTheAnswer) {
  Wlr().DescribeAfterTheConfigurationIsGone(true);
  platform::DisplaySystem& display = Open();
  auto result = display.Switch(display.Modes()[3]);
  EXPECT_EQ(result.kind, SwitchKind::Done) << result.reason;
  EXPECT_EQ(Shown("HDMI-A-1"), "800x600@60317");
  ASSERT_TRUE(display.Current());
  EXPECT_EQ(display.Current()->width, 800);
  result = display.SwitchCustom(1000, 700, 0);
  EXPECT_EQ(result.kind, SwitchKind::Done) << result.reason;
  EXPECT_EQ(display.Current()->width, 1000);
}

TEST_F(WaylandWlrootsTest, TestingAModeAsksTheCompositorAndSwitchesNothing) {
  platform::DisplaySystem& display = Open();
  EXPECT_TRUE(display.Capabilities().testsModes);
  const auto modes = display.Modes();
  EXPECT_TRUE(display.Test(modes[3]).Done());
  output_->Script({FakeAnswer::Fail});
  EXPECT_EQ(display.Test(modes[3]).kind, SwitchKind::Refused);
  EXPECT_EQ(Shown("HDMI-A-1"), "1920x1080@60000");
  EXPECT_TRUE(output_->Applied().empty());
}

TEST_F(WaylandWlrootsTest, RestoreGoesBackToTheFirstReading) {
  platform::DisplaySystem& display = Open();
  ASSERT_TRUE(display.SwitchCustom(1000, 700, 0).Done());
  EXPECT_TRUE(display.Restore().Done());
  EXPECT_EQ(Shown("HDMI-A-1"), "1920x1080@60000");
}

// Cancelled (the heads moved since the serial): read again and made once more on the new
// state; cancelled twice: refused.
TEST_F(WaylandWlrootsTest, ACancelledLayoutIsMadeOnceMoreOnTheNewState) {
  struct Case {
    const char* name;
    std::vector<FakeAnswer> script;
    SwitchKind kind;
    const char* reason;
    const char* placed;  // DP-2's place, turn and scale after
  };
  const Case cases[] = {
      {"moved by another client first", {FakeAnswer::ChangeFirst, FakeAnswer::Succeed}, SwitchKind::Done, "",
       "3000,40 1 512"},
      {"cancelled twice", {FakeAnswer::Cancel, FakeAnswer::Cancel}, SwitchKind::Refused,
       "wayland: the compositor cancelled the configuration twice: its outputs kept changing", "1920,40 1 512"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    output_->SetHeads(Heads());
    platform::DisplaySystem& display = Open();
    const int applies = compositor_->Requests("zwlr_output_configuration_v1.apply");
    const Configuration from = display.ReadConfiguration();
    Configuration wanted = from;
    wanted.outputs[1].scale = 2;
    wanted.outputs[2].x = 3000;
    output_->Script(c.script);
    const auto result = platform::ApplyLayout(display, from, wanted, ApplyHow::Apply);
    EXPECT_EQ(result.kind, c.kind) << result.reason;
    EXPECT_EQ(result.reason, c.reason);
    EXPECT_EQ(Placed("DP-2"), c.placed);
    EXPECT_EQ(compositor_->Requests("zwlr_output_configuration_v1.apply"), applies + 2);
  }
}

TEST_F(WaylandWlrootsTest, TestingALayoutAsksTheCompositorAndAppliesNothing) {
  platform::DisplaySystem& display = Open();
  const Configuration from = display.ReadConfiguration();
  Configuration wanted = from;
  wanted.outputs[2].x = 0;
  wanted.outputs[2].y = 1200;
  wanted.outputs[0].enabled = true;
  wanted.outputs[0].mode = ByHand(1024, 768, 60000);
  EXPECT_TRUE(platform::ApplyLayout(display, from, wanted, ApplyHow::Test).Done());
  output_->Script({FakeAnswer::Fail});
  EXPECT_EQ(platform::ApplyLayout(display, from, wanted, ApplyHow::Test).kind, SwitchKind::Refused);
  EXPECT_EQ(compositor_->Requests("zwlr_output_configuration_v1.test"), 2);
  EXPECT_EQ(compositor_->Requests("zwlr_output_configuration_v1.apply"), 0);
  EXPECT_TRUE(output_->Applied().empty());
  EXPECT_EQ(Placed("DP-2"), "1920,40 1 512");
  EXPECT_EQ(Shown("DP-1"), "off");
}

// sway 1.7 describes a head showing a custom mode as off, with no place, turn or scale.
// On the connection that set that mode, the head is taken as it was left, and a layout
// moves it; on another, which never read its place, a custom mode on it and a layout of
// the others leave it where it is (sending the place read, 0,0 at scale 1, would put it
// over the first head).
TEST_F(WaylandWlrootsTest, AHeadDescribedWithoutItsPlaceKeepsItThroughEveryConfiguration) {
  Wlr().DescribeCustomModesAsSway17(true);
  {
    platform::DisplaySystem& display = Open();
    std::string why;
    ASSERT_TRUE(display.SelectOutput("DP-2", why)) << why;
    auto result = display.SwitchCustom(800, 600, 0);
    EXPECT_EQ(result.kind, SwitchKind::Done) << result.reason;
    EXPECT_EQ(Placed("DP-2"), "1920,40 1 512");
    const Configuration from = display.ReadConfiguration();
    EXPECT_EQ(platform::DescribeLayout(from.outputs[2]), "DP-2 800x600 32 bpp at 1920,40 scale 2 90 primary");
    Configuration wanted = from;
    wanted.outputs[2].x = 2000;
    wanted.outputs[2].y = 0;
    result = platform::ApplyLayout(display, from, wanted, ApplyHow::Apply);
    EXPECT_EQ(result.kind, SwitchKind::Done) << result.reason;
    EXPECT_EQ(Placed("DP-2"), "2000,0 1 512");
    EXPECT_EQ(Shown("DP-2"), "800x600@0");
  }
  display_.reset();
  platform::DisplaySystem& display = Open();
  EXPECT_EQ(platform::DescribeLayout(display.ReadConfiguration().outputs[2]), "DP-2 off");
  std::string why;
  ASSERT_TRUE(display.SelectOutput("DP-2", why)) << why;
  auto result = display.SwitchCustom(640, 480, 0);
  EXPECT_EQ(result.kind, SwitchKind::Done) << result.reason;
  EXPECT_EQ(Placed("DP-2"), "2000,0 1 512");
  EXPECT_EQ(Shown("DP-2"), "640x480@0");

  display_.reset();
  platform::DisplaySystem& again = Open();
  const Configuration from = again.ReadConfiguration();
  Configuration wanted = from;
  wanted.outputs[1].y = 0;
  result = platform::ApplyLayout(again, from, wanted, ApplyHow::Apply);
  EXPECT_EQ(result.kind, SwitchKind::Done) << result.reason;
  EXPECT_EQ(Placed("HDMI-A-1"), "0,0 2 384");
  EXPECT_EQ(Placed("DP-2"), "2000,0 1 512");
  EXPECT_EQ(Shown("DP-2"), "640x480@0");
}

TEST_F(WaylandWlrootsTest, ListingWaitsTwiceAndAListedSwitchThreeTimes) {
  {
    platform::DisplaySystem& display = Open();
    EXPECT_EQ(display.Modes().size(), 5u);
    display.Current();
    display.Outputs();
    EXPECT_EQ(compositor_->Waits(), 2);  // the registry's round trip, the manager's first done
    EXPECT_TRUE(display.Switch(display.Modes()[3]).Done());
    EXPECT_EQ(compositor_->Waits(), 3);  // the answer, with what came before it
  }
  EXPECT_EQ(compositor_->Requests("zwlr_output_configuration_v1.apply"), 1);
}

TEST(WaylandOpening, SaysWhyWhenThereIsNoCompositorOrNoOutputManagement) {
  std::string why;
  {
    // An empty WAYLAND_DISPLAY counts as not set, and WAYLAND_SOCKET has to go too because it
    // would be used instead.
    const testsupport::ScopedEnvironmentVariable none("WAYLAND_DISPLAY", "");
    unsetenv("WAYLAND_SOCKET");
    EXPECT_FALSE(platform::OpenWaylandDisplay(why));
    EXPECT_EQ(why, "wayland: WAYLAND_DISPLAY is not set");
  }
  testsupport::TemporaryFolder folder;
  {
    // The folder exists but nobody listens at that name, which gives the connection error and not
    // the one for a missing variable.
    const testsupport::ScopedEnvironmentVariable nobody("WAYLAND_DISPLAY", folder.Path() + "/wayland-9");
    EXPECT_FALSE(platform::OpenWaylandDisplay(why));
    EXPECT_EQ(why, "wayland: cannot connect to the compositor on '" + folder.Path() + "/wayland-9'");
  }
  // No output object is attached to this compositor, so connecting succeeds and the search for an
  // output manager is what fails.
  auto compositor = testsupport::FakeCompositor::Start(&why);
  ASSERT_TRUE(compositor) << why;
  const testsupport::ScopedEnvironmentVariable bare("WAYLAND_DISPLAY", compositor->SocketPath());
  EXPECT_FALSE(platform::OpenWaylandDisplay(why));
  EXPECT_EQ(why, "wayland: the compositor offers no output management KORVANE knows (zwlr_output_manager_v1, kde_output_management_v2)");
  // The table says the same for its candidate, and goes on to the next.
  std::string whyNot;
  std::vector<std::string> others;
  // An empty DISPLAY keeps an X server on the test machine from being chosen, so the whole table
  // fails and whyNot collects the reasons.
  const testsupport::ScopedEnvironmentVariable noX("DISPLAY", "");
  EXPECT_FALSE(platform::OpenSystemPlatform(whyNot, &others));
  EXPECT_NE(whyNot.find("wayland: the compositor offers no output management KORVANE knows (zwlr_output_manager_v1, kde_output_management_v2)\n"),
            std::string::npos)
      << whyNot;
}

// What only KWin's protocols lack: custom modes and tests, refused without asking.
class KdeDisplayTest : public ::testing::Test, protected OnFakeCompositor {
 protected:
  void SetUp() override { Serve(kKde); }
  void TearDown() override { Stop(); }
};

TEST_F(KdeDisplayTest, UnlistedModesCustomModesAndTestsAreRefusedWithoutAsking) {
  platform::DisplaySystem& display = Open();
  DisplayMode unlisted;
  unlisted.width = 1600;
  unlisted.height = 900;
  auto result = display.Switch(unlisted);
  EXPECT_EQ(result.kind, SwitchKind::BadMode);
  EXPECT_EQ(result.reason, "kde: output HDMI-A-1 lists no mode 1600x900");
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
  EXPECT_EQ(compositor_->Requests("kde_output_management_v2.create_configuration"), 0);
}

// The primary output is the first of KWin's order; a configuration naming another puts it
// first and keeps the others' order. There is no test without applying.
TEST_F(KdeDisplayTest, ThePrimaryOutputIsKwinsFirstAndAConfigurationPutsAnotherFirst) {
  platform::DisplaySystem& display = Open();
  const Configuration from = display.ReadConfiguration();
  EXPECT_TRUE(from.outputs[1].primary);
  EXPECT_FALSE(from.outputs[2].primary);
  Configuration wanted = from;
  wanted.outputs[1].primary = false;
  wanted.outputs[2].primary = true;
  auto result = platform::ApplyLayout(display, from, wanted, ApplyHow::Test);
  EXPECT_EQ(result.kind, SwitchKind::NotSupported);
  EXPECT_EQ(result.reason, "kde: this display cannot test a layout without applying it");
  EXPECT_EQ(compositor_->Requests("kde_output_management_v2.create_configuration"), 0);
  result = platform::ApplyLayout(display, from, wanted, ApplyHow::Apply);
  EXPECT_EQ(result.kind, SwitchKind::Done) << result.reason;
  auto* kde = static_cast<testsupport::FakeKdeOutput*>(output_.get());
  EXPECT_EQ(kde->Order(), (std::vector<std::string>{"DP-2", "HDMI-A-1"}));
  const Configuration now = display.ReadConfiguration();
  EXPECT_FALSE(now.outputs[1].primary);
  EXPECT_TRUE(now.outputs[2].primary);
  // A mode switch keeps the primary as it is.
  EXPECT_TRUE(display.Switch(display.Modes()[1]).Done());
  EXPECT_EQ(kde->Order(), (std::vector<std::string>{"DP-2", "HDMI-A-1"}));
}

TEST(KdeOpening, TheWlrootsManagerIsPreferredWhenACompositorOffersBoth) {
  std::string why;
  auto compositor = testsupport::FakeCompositor::Start(&why);
  ASSERT_TRUE(compositor) << why;
  testsupport::FakeKdeOutput kde(*compositor, Heads());
  testsupport::FakeWlrOutput wlr(*compositor, Heads());
  unsetenv("WAYLAND_SOCKET");
  const testsupport::ScopedEnvironmentVariable display("WAYLAND_DISPLAY", compositor->SocketPath());
  auto opened = platform::OpenWaylandDisplay(why);
  ASSERT_TRUE(opened) << why;
  EXPECT_EQ(opened->Name(), std::string("wayland"));
}

// KORVANE_PLATFORM=kde takes KWin's protocol wherever it is offered, even beside the wlroots
// one, and nothing else; unasked, kde is no candidate and says nothing.
TEST(KdeOpening, KorvanePlatformKdeTakesKwinsProtocolAloneAndUnaskedSaysNothing) {
  unsetenv("WAYLAND_SOCKET");
  const struct {
    const char* offered;
    bool kde, wlr;
  } cases[] = {{"kde", true, false}, {"both", true, true}, {"wlroots", false, true}, {"neither", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offered);
    std::string why;
    auto compositor = testsupport::FakeCompositor::Start(&why);
    ASSERT_TRUE(compositor) << why;
    std::optional<testsupport::FakeKdeOutput> kde;
    std::optional<testsupport::FakeWlrOutput> wlr;
    if (c.kde) kde.emplace(*compositor, Heads());
    if (c.wlr) wlr.emplace(*compositor, Heads());
    const testsupport::ScopedEnvironmentVariable display("WAYLAND_DISPLAY", compositor->SocketPath());
    const testsupport::ScopedEnvironmentVariable noX("DISPLAY", "");
    std::string whyNot;
    std::vector<std::string> others;
    {
      const testsupport::ScopedEnvironmentVariable forced("KORVANE_PLATFORM", "kde");
      auto chosen = platform::OpenSystemPlatform(whyNot, &others);
      EXPECT_EQ(chosen != nullptr, c.kde) << whyNot;
      if (chosen) {
        EXPECT_EQ(chosen->Name(), std::string("kde"));
        EXPECT_EQ(chosen->Display().Name(), std::string("kde"));
        EXPECT_EQ(chosen->Display().Current()->width, 1920);
        EXPECT_NE(std::find(others.begin(), others.end(), "wayland: not tried: KORVANE_PLATFORM=kde"), others.end());
        EXPECT_NE(std::find(others.begin(), others.end(), "none: not tried: KORVANE_PLATFORM=kde"), others.end());
      } else {
        EXPECT_EQ(whyNot, "kde: the compositor on '" + compositor->SocketPath() + "' offers no kde_output_management_v2");
      }
    }
    // Unasked, wayland answers for KWin as before, and kde has no line of its own.
    auto chosen = platform::OpenSystemPlatform(whyNot, &others);
    if (chosen) EXPECT_EQ(chosen->Name(), std::string("wayland"));
    EXPECT_EQ(chosen != nullptr, c.kde || c.wlr) << whyNot;
    for (const std::string& other : others) EXPECT_NE(other.rfind("kde", 0), 0u) << other;
    EXPECT_EQ(whyNot.find("kde:"), std::string::npos) << whyNot;
  }
  // No compositor named: the connection's reason, named after this entry.
  const testsupport::ScopedEnvironmentVariable forced("KORVANE_PLATFORM", "kde");
  const testsupport::ScopedEnvironmentVariable noWayland("WAYLAND_DISPLAY", "");
  std::string whyNot;
  EXPECT_EQ(platform::OpenSystemPlatform(whyNot), nullptr);
  EXPECT_EQ(whyNot, "kde: WAYLAND_DISPLAY is not set");
}

// A monitor plugged in is a device global that comes, one unplugged a global that goes:
// each ends a wait, the first once the new device is described.
TEST_F(KdeDisplayTest, WaitForChangeTellsOfADeviceThatComesAndOfOneThatGoes) {
  using Change = platform::DisplaySystem::Change;
  platform::DisplaySystem& display = Open();
  auto& kde = static_cast<testsupport::FakeKdeOutput&>(*output_);
  EXPECT_EQ(display.WaitForChange(0), Change::Quiet);
  FakeHead dock;
  dock.name = "DP-3";
  dock.make = "Korvane";
  dock.model = "Dock";
  dock.modes = {{2560, 1440, 59951, true}};
  dock.current = 0;
  dock.x = 2944;
  kde.Plug(dock);
  EXPECT_EQ(display.WaitForChange(120000), Change::Changed);
  const auto names = [&] {
    std::vector<std::string> all;
    for (const platform::OutputInfo& output : display.Outputs()) all.push_back(output.name);
    return all;
  };
  EXPECT_EQ(names(), (std::vector<std::string>{"DP-1", "HDMI-A-1", "DP-2", "DP-3"}));
  while (display.WaitForChange(0) == Change::Changed) {
  }
  kde.UnplugLast();
  EXPECT_EQ(display.WaitForChange(120000), Change::Changed);
  EXPECT_EQ(names(), (std::vector<std::string>{"DP-1", "HDMI-A-1", "DP-2"}));
  EXPECT_EQ(display.WaitForChange(0), Change::Quiet);
}

}  // namespace
