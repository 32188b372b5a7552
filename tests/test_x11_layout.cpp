// The whole configuration of the X11 display on a real dummy Xorg with two outputs: read as
// another client set it, applied through the policy above the backends (ApplyLayout), and
// checked from a client of the test's own; a relay makes the server refuse one step of an
// apply. The dummy's CRTCs cannot turn: rotation is refused before anything is sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "child_process.h"
#include "platform/layout_policy.h"
#include "x11_platform.h"  // the backend's own entry points
#include "x_relay.h"
#include "xorg_server.h"

// After googletest: Xlib defines None and Bool as macros.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/randr.h>

namespace {

using platform::ApplyHow;
using platform::Configuration;
using platform::DisplayMode;
using platform::OutputInfo;
using platform::SwitchKind;
using platform::SwitchResult;
using platform::Transform;
using testsupport::ModeSpec;
using testsupport::QueryScreenSize;
using testsupport::ScreenSize;
using testsupport::XServer;

const std::vector<ModeSpec> kModes = {{1024, 768, 47}, {800, 600, 53}, {640, 480, 43}};

// One output as a client of the test's own reads it from the server.
struct Seen {
  bool on = false;
  int x = 0;
  int y = 0;
  std::string mode;  // the mode's name
  RRCrtc crtc = 0;
  bool operator==(const Seen&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Seen& seen) {
  if (!seen.on) return out << "off";
  return out << seen.mode << " at " << seen.x << "," << seen.y << " on CRTC " << seen.crtc;
}

// What the server holds: DUMMY0 and DUMMY1, the primary's name, the screen's size.
struct ServerLayout {
  Seen first;
  Seen second;
  std::string primary;
  ScreenSize screen{0, 0};
  bool operator==(const ServerLayout&) const = default;
};
std::ostream& operator<<(std::ostream& out, const ServerLayout& layout) {
  return out << "DUMMY0 " << layout.first << ", DUMMY1 " << layout.second << ", primary '" << layout.primary
             << "', screen " << layout.screen;
}

ServerLayout Witness(const std::string& displayName) {
  ServerLayout layout;
  Display* dpy = XOpenDisplay(displayName.c_str());
  if (!dpy) return layout;
  const Window root = DefaultRootWindow(dpy);
  const RROutput primary = XRRGetOutputPrimary(dpy, root);
  if (XRRScreenResources* resources = XRRGetScreenResourcesCurrent(dpy, root)) {
    for (int i = 0; i < resources->noutput; ++i) {
      XRROutputInfo* output = XRRGetOutputInfo(dpy, resources, resources->outputs[i]);
      if (!output) continue;
      const std::string name(output->name, static_cast<std::size_t>(output->nameLen));
      if (resources->outputs[i] == primary) layout.primary = name;
      Seen seen;
      if (output->crtc != 0) {
        if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(dpy, resources, output->crtc)) {
          seen.on = crtc->mode != 0;
          if (seen.on) {
            seen.x = crtc->x;
            seen.y = crtc->y;
            seen.crtc = output->crtc;
            for (int m = 0; m < resources->nmode; ++m)
              if (resources->modes[m].id == crtc->mode) seen.mode = resources->modes[m].name;
          }
          XRRFreeCrtcInfo(crtc);
        }
      }
      if (name == "DUMMY0") layout.first = seen;
      if (name == "DUMMY1") layout.second = seen;
      XRRFreeOutputInfo(output);
    }
    XRRFreeScreenResources(resources);
  }
  XCloseDisplay(dpy);
  layout.screen = QueryScreenSize(displayName);
  return layout;
}

// A mode made by hand: its numbers alone, no identity of the server's.
DisplayMode ByHand(int width, int height, int refreshHz) {
  DisplayMode mode;
  mode.width = width;
  mode.height = height;
  mode.refreshMilliHz = static_cast<std::uint32_t>(refreshHz) * 1000;
  return mode;
}

OutputInfo& Named(Configuration& config, const std::string& name) {
  const auto found = std::find_if(config.outputs.begin(), config.outputs.end(),
                                  [&](const OutputInfo& output) { return output.name == name; });
  if (found == config.outputs.end()) throw std::runtime_error("no output " + name);
  return *found;
}

void MakePrimary(Configuration& config, const std::string& name) {
  for (OutputInfo& output : config.outputs) output.primary = output.name == name;
}

class X11LayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    server_ = XServer::StartDummy(kModes, 24, &why);
    if (!server_) GTEST_SKIP() << "cannot start a dummy Xorg server: " << why;
    // DUMMY1 reads disconnected until it is lit; given a mode it can be lit (the driver then
    // calls it connected and lists the screen's modes for it too), placed and mirrored.
    ASSERT_TRUE(Xrandr({"--addmode", "DUMMY1", "800x600_53"}));
    ASSERT_TRUE(Xrandr({"--addmode", "DUMMY1", "1024x768_47"}));
    display_ = platform::OpenX11Display(server_->DisplayName().c_str());
    ASSERT_NE(display_, nullptr);
  }

  ::testing::AssertionResult Xrandr(std::initializer_list<std::string> args) {
    std::vector<std::string> argv = {"xrandr"};
    argv.insert(argv.end(), args.begin(), args.end());
    const testsupport::ProgramRun run = testsupport::RunProgramOnDisplay(argv, server_->DisplayName());
    if (run.status == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "xrandr ended with " << run.status << ": " << run.err;
  }

  // The display's configuration now, changed as a caller would, applied through the policy.
  SwitchResult Apply(const std::function<void(Configuration&)>& change, ApplyHow how = ApplyHow::Apply) {
    const Configuration from = display_->ReadConfiguration();
    Configuration wanted = from;
    change(wanted);
    return platform::ApplyLayout(*display_, from, wanted, how);
  }

  std::unique_ptr<XServer> server_;
  std::shared_ptr<platform::DisplaySystem> display_;
};

// Another client lays the outputs out; the reading shows every field as the server holds it.
TEST_F(X11LayoutTest, ReadsEveryOutputAsAnotherClientLaidThemOut) {
  ASSERT_TRUE(Xrandr({"--output", "DUMMY1", "--mode", "800x600_53", "--pos", "1024x100", "--primary"}));
  Configuration config = display_->ReadConfiguration();
  ASSERT_EQ(config.outputs.size(), 16u);  // DUMMY0..15, in the server's order
  ASSERT_NE(config.native, nullptr);
  const OutputInfo& first = config.outputs[0];
  const OutputInfo& second = config.outputs[1];
  EXPECT_EQ(first.name, "DUMMY0");
  EXPECT_TRUE(first.connected);
  EXPECT_TRUE(first.enabled);
  EXPECT_FALSE(first.primary);
  ASSERT_TRUE(first.mode);
  EXPECT_EQ(first.mode->width, 1024);
  EXPECT_NE(first.mode->native, nullptr);  // listed: it can be applied back as it is
  EXPECT_EQ(first.x, 0);
  EXPECT_EQ(first.y, 0);
  EXPECT_EQ(first.transform, Transform::Normal);
  EXPECT_EQ(first.mirrorOf, "");
  EXPECT_EQ(second.name, "DUMMY1");
  EXPECT_TRUE(second.enabled);
  EXPECT_TRUE(second.primary);
  ASSERT_TRUE(second.mode);
  EXPECT_EQ(second.mode->width, 800);
  EXPECT_EQ(second.mode->refreshMilliHz / 1000, 53u);
  EXPECT_EQ(second.x, 1024);
  EXPECT_EQ(second.y, 100);
  EXPECT_EQ(second.mirrorOf, "");
  for (std::size_t i = 2; i < config.outputs.size(); ++i) EXPECT_FALSE(config.outputs[i].enabled) << i;
  // Outputs() is the same reading.
  const std::vector<OutputInfo> outputs = display_->Outputs();
  ASSERT_EQ(outputs.size(), config.outputs.size());
  for (std::size_t i = 0; i < outputs.size(); ++i)
    EXPECT_TRUE(platform::SameLayout(outputs[i], config.outputs[i])) << platform::DescribeLayout(outputs[i]);

  // Each on a CRTC of its own at one place in one mode: DUMMY1 mirrors the earlier DUMMY0.
  ASSERT_TRUE(Xrandr({"--output", "DUMMY1", "--mode", "1024x768_47", "--same-as", "DUMMY0"}));
  config = display_->ReadConfiguration();
  EXPECT_EQ(config.outputs[0].mirrorOf, "");
  EXPECT_EQ(config.outputs[1].mirrorOf, "DUMMY0");
  EXPECT_EQ(config.outputs[1].x, 0);
  // With no primary named, the display output stands in, as Outputs always said.
  ASSERT_TRUE(Xrandr({"--noprimary"}));
  config = display_->ReadConfiguration();
  EXPECT_TRUE(config.outputs[0].primary);
  EXPECT_FALSE(config.outputs[1].primary);
}

// What RandR on the dummy lets a program change, and what it does not.
TEST_F(X11LayoutTest, SaysWhatTheServerTakesAndRefusesTheRestUnsent) {
  const platform::LayoutCapabilities can = display_->Layout();
  EXPECT_TRUE(can.modes);
  EXPECT_TRUE(can.positions);
  EXPECT_TRUE(can.onOff);
  EXPECT_TRUE(can.primary);
  EXPECT_TRUE(can.mirror);
  EXPECT_TRUE(can.oneStep);
  EXPECT_FALSE(can.scale);
  EXPECT_FALSE(can.tests);
  EXPECT_FALSE(can.logicalPlaces);
  // The dummy's CRTCs show only the normal picture.
  EXPECT_FALSE(can.rotation);
  EXPECT_FALSE(can.reflection);

  const ServerLayout before = Witness(server_->DisplayName());
  struct Case {
    const char* what;
    std::function<void(Configuration&)> change;
    ApplyHow how;
  };
  const Case cases[] = {
      {"a quarter turn", [](Configuration& c) { Named(c, "DUMMY0").transform = Transform::Rotate90; }, ApplyHow::Apply},
      {"a reflection", [](Configuration& c) { Named(c, "DUMMY0").transform = Transform::Flipped; }, ApplyHow::Apply},
      {"a scale", [](Configuration& c) { Named(c, "DUMMY0").scale = 2; }, ApplyHow::Apply},
      {"a test", [](Configuration& c) { Named(c, "DUMMY0").mode = ByHand(800, 600, 53); }, ApplyHow::Test},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SwitchResult result = Apply(c.change, c.how);
    EXPECT_EQ(result.kind, SwitchKind::NotSupported) << result.reason;
    EXPECT_EQ(result.reason.rfind("x11: ", 0), 0u) << result.reason;
    EXPECT_EQ(Witness(server_->DisplayName()), before);
  }
}

// Whole layouts one after another, each applied in one call and seen by another client.
TEST_F(X11LayoutTest, AppliesWholeLayoutsAsAnotherClientThenSeesThem) {
  struct Step {
    const char* what;
    std::function<void(Configuration&)> change;
    ServerLayout seen;  // the CRTCs: DUMMY0's is its first, DUMMY1's its own
  };
  Display* dpy = XOpenDisplay(server_->DisplayName().c_str());
  ASSERT_NE(dpy, nullptr);
  XRRScreenResources* resources = XRRGetScreenResourcesCurrent(dpy, DefaultRootWindow(dpy));
  ASSERT_NE(resources, nullptr);
  ASSERT_GE(resources->ncrtc, 2);
  const RRCrtc first = resources->crtcs[0];
  const RRCrtc second = resources->crtcs[1];
  XRRFreeScreenResources(resources);
  XCloseDisplay(dpy);
  const Seen firstAsAtStart{true, 0, 0, "1024x768_47", first};
  const Step steps[] = {
      {"a second output lit right of the first, by a mode made by hand",
       [](Configuration& c) {
         OutputInfo& output = Named(c, "DUMMY1");
         output.enabled = true;
         output.mode = ByHand(800, 600, 53);
         platform::PlaceBeside(output, Named(c, "DUMMY0"), platform::Side::RightOf, false);
       },
       {firstAsAtStart, {true, 1024, 0, "800x600_53", second}, "DUMMY0", {1824, 768}}},
      {"the primary moved to it", [](Configuration& c) { MakePrimary(c, "DUMMY1"); },
       {firstAsAtStart, {true, 1024, 0, "800x600_53", second}, "DUMMY1", {1824, 768}}},
      {"both changed at once: the first smaller, the second moved below it by a listed mode",
       [&](Configuration& c) {
         OutputInfo& output = Named(c, "DUMMY0");
         std::string whyNot;
         ASSERT_TRUE(display_->SelectOutput("DUMMY0", whyNot)) << whyNot;
         for (const DisplayMode& mode : display_->Modes())
           if (mode.width == 640) output.mode = mode;
         ASSERT_NE(output.mode->native, nullptr);
         // Xlib's macros take the name Below.
         Named(c, "DUMMY1").x = 0;
         Named(c, "DUMMY1").y = platform::CoveredSize(output, false).height;
       },
       {{true, 0, 0, "640x480_43", first}, {true, 0, 480, "800x600_53", second}, "DUMMY1", {800, 1080}}},
      {"the second turned off", [](Configuration& c) { Named(c, "DUMMY1").enabled = false; },
       {{true, 0, 0, "640x480_43", first}, {}, "DUMMY1", {640, 480}}},
      {"and back on, beside",
       [](Configuration& c) {
         OutputInfo& output = Named(c, "DUMMY1");
         output.enabled = true;
         output.mode = ByHand(1024, 768, 47);
         output.x = 640;
         output.y = 0;
       },
       {{true, 0, 0, "640x480_43", first}, {true, 640, 0, "1024x768_47", second}, "DUMMY1", {1664, 768}}},
      {"the second mirrors the first: its place and mode, on a CRTC of its own",
       [](Configuration& c) {
         OutputInfo& output = Named(c, "DUMMY1");
         const OutputInfo& target = Named(c, "DUMMY0");
         output.mirrorOf = "DUMMY0";
         output.x = target.x;
         output.y = target.y;
         output.mode = target.mode;
       },
       {{true, 0, 0, "640x480_43", first}, {true, 0, 0, "640x480_43", second}, "DUMMY1", {640, 480}}},
  };
  // The mirror's mode must be one DUMMY1 lists.
  ASSERT_TRUE(Xrandr({"--addmode", "DUMMY1", "640x480_43"}));
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const SwitchResult result = Apply(step.change);
    ASSERT_EQ(result.kind, SwitchKind::Done) << result.reason;
    EXPECT_EQ(Witness(server_->DisplayName()), step.seen);
  }
  const Configuration last = display_->ReadConfiguration();
  EXPECT_EQ(last.outputs[1].mirrorOf, "DUMMY0");
}

// A layout the server cannot take in full changes nothing: refused before anything is sent
// (a mode the other output does not list, a mirror it cannot make), or refused by the server
// half way (a relay spoils the second CRTC's step), after which the first is put back.
TEST_F(X11LayoutTest, ARefusedLayoutLeavesEverythingAsItWas) {
  ASSERT_TRUE(Xrandr({"--output", "DUMMY1", "--mode", "800x600_53", "--right-of", "DUMMY0"}));
  // A mode of DUMMY0's alone.
  ASSERT_TRUE(Xrandr({"--newmode", "720x400_41", "16.0", "720", "736", "808", "896", "400", "401", "404", "436",
                      "-hsync", "+vsync"}));
  ASSERT_TRUE(Xrandr({"--addmode", "DUMMY0", "720x400_41"}));
  const ServerLayout before = Witness(server_->DisplayName());
  ASSERT_EQ(before.second.x, 1024);
  const auto shrinkFirstAnd = [](std::function<void(OutputInfo&)> second) {
    return [second](Configuration& c) {
      Named(c, "DUMMY0").mode = ByHand(640, 480, 43);
      second(Named(c, "DUMMY1"));
    };
  };
  struct Case {
    const char* what;
    std::function<void(Configuration&)> change;
    SwitchKind kind;
    std::string reason;
  };
  const Case cases[] = {
      {"a mode the first output lists and the second does not",
       shrinkFirstAnd([](OutputInfo& o) { o.mode = ByHand(720, 400, 41); }), SwitchKind::BadMode,
       "x11: DUMMY1 lists no mode 720x400"},
      {"a mirror of an output listed after it",
       [](Configuration& c) { Named(c, "DUMMY0").mirrorOf = "DUMMY1"; }, SwitchKind::Refused,
       "x11: DUMMY0 can mirror only an output listed before it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SwitchResult result = Apply(c.change);
    EXPECT_EQ(result.kind, c.kind) << result.reason;
    EXPECT_EQ(result.reason.rfind(c.reason, 0), 0u) << result.reason;
    EXPECT_EQ(Witness(server_->DisplayName()), before);
  }

  // Through a relay that turns the step of DUMMY1's CRTC a quarter, which the dummy refuses
  // after DUMMY0's CRTC has taken its new mode and the screen its new size.
  Display* dpy = XOpenDisplay(server_->DisplayName().c_str());
  ASSERT_NE(dpy, nullptr);
  int randrOpcode = 0, event = 0, error = 0;
  ASSERT_TRUE(XQueryExtension(dpy, "RANDR", &randrOpcode, &event, &error));
  XCloseDisplay(dpy);
  const RRCrtc secondCrtc = before.second.crtc;
  std::atomic<int> spoiled{0};
  std::string why;
  const auto relay = testsupport::XRelay::Start(
      server_->DisplayName(),
      [&](std::vector<std::uint8_t>& request, bool bigEndian) {
        // RRSetCrtcConfig: 28 bytes before the outputs, the CRTC at 4, the mode at 20, the rotation at 24.
        constexpr std::size_t kFixedSize = 28, kCrtc = 4, kMode = 20, kRotation = 24;
        if (request.size() < kFixedSize || request[0] != randrOpcode || request[1] != X_RRSetCrtcConfig) return;
        if (testsupport::RequestField(request, kCrtc, 4, bigEndian) != secondCrtc) return;
        if (testsupport::RequestField(request, kMode, 4, bigEndian) == 0 || spoiled > 0) return;
        testsupport::SetRequestField(request, kRotation, 2, bigEndian, RR_Rotate_90);
        ++spoiled;
      },
      &why);
  ASSERT_TRUE(relay) << why;
  const auto relayed = platform::OpenX11Display(relay->DisplayName().c_str());
  ASSERT_NE(relayed, nullptr);
  const Configuration from = relayed->ReadConfiguration();
  Configuration wanted = from;
  Named(wanted, "DUMMY0").mode = ByHand(640, 480, 43);
  Named(wanted, "DUMMY1").x = 640;
  const SwitchResult result = platform::ApplyLayout(*relayed, from, wanted, ApplyHow::Apply);
  EXPECT_EQ(result.kind, SwitchKind::Refused) << result.reason;
  EXPECT_EQ(result.reason, "x11: the server refused the CRTC configuration");
  EXPECT_EQ(spoiled, 1);
  EXPECT_EQ(Witness(server_->DisplayName()), before);
  // And the backend reads what the server holds, not what it asked for.
  const Configuration now = relayed->ReadConfiguration();
  for (std::size_t i = 0; i < now.outputs.size(); ++i)
    EXPECT_TRUE(platform::SameLayout(now.outputs[i], from.outputs[i])) << platform::DescribeLayout(now.outputs[i]);
}

// Another client switches the first output after the backend's reading, and a relay makes
// the server answer the first step of the apply with InvalidConfigTime (this server does
// not check the configuration time itself): the backend reads again once and applies the
// whole layout over what the server holds by then.
TEST_F(X11LayoutTest, AStaleConfigurationTimeIsReadAgainOnceAndTheLayoutStillApplied) {
  Display* dpy = XOpenDisplay(server_->DisplayName().c_str());
  ASSERT_NE(dpy, nullptr);
  int randrOpcode = 0, event = 0, error = 0;
  ASSERT_TRUE(XQueryExtension(dpy, "RANDR", &randrOpcode, &event, &error));
  XCloseDisplay(dpy);
  std::atomic<int> stale{0};
  std::string why;
  const std::string serverName = server_->DisplayName();
  const auto relay = testsupport::XRelay::Rewriting(
      serverName,
      [&](std::vector<std::uint8_t>& reply, std::uint8_t major, std::uint8_t minor, bool) {
        // RRSetCrtcConfig's reply: the status in the second byte.
        if (major != randrOpcode || minor != X_RRSetCrtcConfig || reply.size() < 32 || stale++ > 0) return;
        reply[1] = RRSetConfigInvalidConfigTime;
      },
      &why);
  ASSERT_TRUE(relay) << why;
  const auto relayed = platform::OpenX11Display(relay->DisplayName().c_str());
  ASSERT_NE(relayed, nullptr);
  const Configuration from = relayed->ReadConfiguration();
  ASSERT_TRUE(Xrandr({"--output", "DUMMY0", "--mode", "800x600_53"}));
  Configuration wanted = from;
  OutputInfo& second = Named(wanted, "DUMMY1");
  second.enabled = true;
  second.mode = ByHand(800, 600, 53);
  second.x = 1024;
  const SwitchResult result = platform::ApplyLayout(*relayed, from, wanted, ApplyHow::Apply);
  EXPECT_EQ(result.kind, SwitchKind::Done) << result.reason;
  EXPECT_GT(stale, 1);  // steps were sent again after the refused one
  // The first output as the layout has it (its mode as read), not as the other client left it.
  const ServerLayout seen = Witness(serverName);
  EXPECT_EQ(seen.first.mode, "1024x768_47");
  EXPECT_EQ(seen.second, (Seen{true, 1024, 0, "800x600_53", seen.second.crtc}));
  EXPECT_EQ(seen.screen, (ScreenSize{1824, 768}));
}

}  // namespace
