// The X11 display backend against real servers: Xorg with the dummy driver and an exact
// mode list, changed by other clients (xrandr: modes, outputs, the primary flag) and
// checked from a second client (xrandr, xdpyinfo); the dummy Xorg behind a relay that makes
// it refuse one request; Xvfb with and without RandR.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "child_process.h"
#include "platform/windows_shape.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "platform/scripted_display.h"
#include "platform/window.h"
#include "x_relay.h"
#include "xorg_server.h"
#include "x11_modes.h"  // private to the backend: what it reads from RandR mode descriptions
#include "x11_platform.h"  // the backend's own entry points

namespace {

using platform::DEVMODEA;
using platform::DWORD;
using platform::LONG;
using testsupport::ModeSpec;
using testsupport::QueryModeList;
using testsupport::QueryOutputMode;
using testsupport::QueryScreenMode;
using testsupport::QueryScreenSize;
using testsupport::ScreenMode;
using testsupport::ScreenSize;
using testsupport::XServer;

constexpr DWORD kAllFields = platform::DM_BITSPERPEL | platform::DM_PELSWIDTH | platform::DM_PELSHEIGHT |
                             platform::DM_DISPLAYFLAGS | platform::DM_DISPLAYFREQUENCY;

const std::vector<ModeSpec> kThreeModes = {{1024, 768, 47}, {800, 600, 53}, {640, 480, 43}};
// Two sizes listed twice at different refreshes, in the order the server lists them.
const std::vector<ModeSpec> kRepeatedSizes = {{1024, 768, 47}, {800, 600, 53}, {800, 600, 47},
                                              {640, 480, 43}, {640, 480, 41}};

// Every mode record the backend offers, in its order.
std::vector<DEVMODEA> Enumerate(platform::WindowsShapedDisplay& backend) {
  std::vector<DEVMODEA> modes;
  DEVMODEA mode;
  for (DWORD i = 0;; ++i) {
    std::memset(&mode, 0, sizeof mode);
    mode.dmSize = sizeof mode;
    if (!backend.EnumMode(i, mode)) break;
    modes.push_back(mode);
  }
  return modes;
}

std::vector<ModeSpec> Specs(const std::vector<DEVMODEA>& modes) {
  std::vector<ModeSpec> specs;
  for (const DEVMODEA& m : modes) {
    specs.push_back({static_cast<int>(m.dmPelsWidth), static_cast<int>(m.dmPelsHeight),
                     static_cast<int>(m.dmDisplayFrequency)});
  }
  return specs;
}

// A request record: size and depth, and the refresh only when one is asked for.
DEVMODEA Request(DWORD width, DWORD height, DWORD bitsPerPixel, DWORD frequency = 0) {
  return platform::MakeDevMode(width, height, bitsPerPixel, frequency);
}

ScreenMode Caps(platform::WindowsShapedDisplay& backend) {
  return {backend.DeviceCaps(platform::HORZRES), backend.DeviceCaps(platform::VERTRES), 0,
          backend.DeviceCaps(platform::BITSPIXEL)};
}

// Another client changing the server: runs xrandr with these arguments to its end.
::testing::AssertionResult Xrandr(const XServer& server, std::initializer_list<std::string> args) {
  std::vector<std::string> argv = {"xrandr"};
  argv.insert(argv.end(), args.begin(), args.end());
  const testsupport::ProgramRun run = testsupport::RunProgramOnDisplay(argv, server.DisplayName());
  if (run.status == 0) return ::testing::AssertionSuccess();
  std::string command;
  for (const std::string& word : argv) command += word + " ";
  return ::testing::AssertionFailure() << command << "ended with " << run.status << ": " << run.err;
}

class X11DisplayTest : public ::testing::Test {
 protected:
  // The dummy Xorg each test of the fixture starts on.
  struct Setting {
    std::vector<ModeSpec> modes = kThreeModes;
    int depth = 24;
    int dpi = 0;  // 0: the server's own
  };
  virtual Setting ServerSetting() const { return {}; }

  // Every test starts on its server, or skips with the reason when none starts.
  void SetUp() override {
    const Setting setting = ServerSetting();
    Start(setting.modes, setting.depth, setting.dpi);
  }

  // Starts a dummy Xorg with these modes and opens the backend on it; skips when no server starts.
  void Start(const std::vector<ModeSpec>& modes, int depth = 24, int dpi = 0) {
    std::string why;
    server_ = XServer::StartDummy(modes, depth, &why, dpi);
    if (!server_) GTEST_SKIP() << "cannot start a dummy Xorg server: " << why;
    backend_ = platform::OpenX11WindowsShape(server_->DisplayName().c_str());
    ASSERT_NE(backend_, nullptr) << "cannot open " << server_->DisplayName();
  }

  ::testing::AssertionResult Xrandr(std::initializer_list<std::string> args) { return ::Xrandr(*server_, args); }

  std::unique_ptr<XServer> server_;
  std::shared_ptr<platform::WindowsShapedDisplay> backend_;
};

// The same on other servers.
class X11RepeatedSizesTest : public X11DisplayTest {
  Setting ServerSetting() const override { return {kRepeatedSizes}; }
};
class X11TwoModesTest : public X11DisplayTest {
  Setting ServerSetting() const override { return {{{1024, 768, 47}, {640, 480, 43}}}; }
};
class X11At120DpiTest : public X11DisplayTest {
  Setting ServerSetting() const override { return {kThreeModes, 24, 120}; }
};
class X11EightBitTest : public X11DisplayTest {
  Setting ServerSetting() const override { return {kThreeModes, 8}; }
};
class X11TinyModeTest : public X11DisplayTest {
  Setting ServerSetting() const override { return {{{1024, 768, 47}, {320, 240, 43}}}; }
};

struct ModeListCase {
  const char* name;
  std::vector<ModeSpec> modes;
};
void PrintTo(const ModeListCase& c, std::ostream* out) { *out << c.name; }

std::vector<ModeSpec> Sorted(std::vector<ModeSpec> modes) {
  std::sort(modes.begin(), modes.end(), [](const ModeSpec& a, const ModeSpec& b) {
    return std::tie(a.width, a.height, a.refresh) < std::tie(b.width, b.height, b.refresh);
  });
  return modes;
}

class X11ModeListTest : public X11DisplayTest, public ::testing::WithParamInterface<ModeListCase> {
  Setting ServerSetting() const override { return {GetParam().modes}; }
};

TEST_P(X11ModeListTest, ListsExactlyTheServersModesInOrder) {
  const auto& modes = GetParam().modes;
  // The server itself lists exactly the configured modes (in an order of its own), showing the first.
  const std::vector<ModeSpec> serverList = QueryModeList(server_->DisplayName());
  ASSERT_EQ(Sorted(serverList), Sorted(modes)) << server_->LogTail();
  EXPECT_EQ(QueryScreenMode(server_->DisplayName()),
            (ScreenMode{modes[0].width, modes[0].height, modes[0].refresh, 32}));

  const std::vector<DEVMODEA> records = Enumerate(*backend_);
  EXPECT_EQ(Specs(records), serverList);
  for (const DEVMODEA& record : records) {
    EXPECT_EQ(record.dmSize, sizeof(DEVMODEA));
    EXPECT_EQ(record.dmDriverExtra, 0);
    EXPECT_EQ(record.dmFields, kAllFields);
    EXPECT_EQ(record.dmBitsPerPel, 32u);
    EXPECT_EQ(record.dmDisplayFlags, 0u);
    EXPECT_STREQ(record.dmDeviceName, records[0].dmDeviceName);
    EXPECT_GT(std::strlen(record.dmDeviceName), 0u);
  }
  EXPECT_EQ(Caps(*backend_), (ScreenMode{modes[0].width, modes[0].height, 0, 32}));
  EXPECT_EQ(backend_->DeviceCaps(platform::PLANES), 1);
}

INSTANTIATE_TEST_SUITE_P(
    ModeSets, X11ModeListTest,
    ::testing::Values(ModeListCase{"one", {{1280, 720, 47}}}, ModeListCase{"three", kThreeModes},
                      ModeListCase{"repeated_sizes", kRepeatedSizes},
                      // More distinct refreshes than Xorg keeps monitor ranges for.
                      ModeListCase{"ten",
                                   {{1280, 1024, 41}, {1152, 864, 43}, {1024, 768, 47}, {960, 720, 49},
                                    {800, 600, 53}, {720, 480, 41}, {640, 480, 43}, {512, 384, 47},
                                    {400, 300, 53}, {320, 240, 49}}}),
    [](const ::testing::TestParamInfo<ModeListCase>& info) { return std::string(info.param.name); });

TEST_F(X11DisplayTest, ReadsTheModeOnScreenAfterAnotherClientSwitches) {
  DEVMODEA first;
  ASSERT_TRUE(backend_->EnumMode(0, first));
  const std::string command = "xrandr -d " + server_->DisplayName() + " --output " + first.dmDeviceName +
                              " --mode 640x480_43";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  EXPECT_EQ(Caps(*backend_), (ScreenMode{640, 480, 0, 32}));
}

// The backend keeps what it read of the server between calls; a switch by another client
// after the capture and the listing, just before a change, must still be seen.
TEST_F(X11DisplayTest, AChangeSeesAModeAnotherClientSetAfterTheCaptureAndTheListing) {
  struct Case {
    const char* otherSets;
    DEVMODEA request;
    ScreenMode expected;
  };
  const Case cases[] = {
      {"640x480_43", Request(1024, 768, 32), {1024, 768, 47, 32}},  // what the capture saw on screen
      {"800x600_53", Request(640, 480, 32), {640, 480, 43, 32}},
      {"640x480_43", Request(640, 480, 32), {640, 480, 43, 32}},  // already shown by the other client
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.otherSets);
    ASSERT_TRUE(Xrandr({"--output", "DUMMY0", "--mode", "1024x768_47"}));
    // The capture and the listing, as the component makes them.
    const platform::HWND desktop = backend_->DesktopWindow();
    const platform::HDC dc = backend_->DesktopDC(desktop);
    EXPECT_EQ(backend_->DeviceCapsOf(dc, platform::HORZRES), 1024);
    EXPECT_EQ(backend_->DeviceCapsOf(dc, platform::VERTRES), 768);
    backend_->ReleaseDesktopDC(desktop, dc);
    ASSERT_EQ(Specs(Enumerate(*backend_)), kThreeModes);

    ASSERT_TRUE(Xrandr({"--output", "DUMMY0", "--mode", c.otherSets}));
    EXPECT_EQ(backend_->ChangeMode(&c.request, 0), platform::DISP_CHANGE_SUCCESSFUL);
    EXPECT_EQ(QueryScreenMode(server_->DisplayName()), c.expected);
    EXPECT_EQ(QueryScreenSize(server_->DisplayName()), (ScreenSize{c.expected.width, c.expected.height}));
    EXPECT_EQ(Caps(*backend_), (ScreenMode{c.expected.width, c.expected.height, 0, 32}));
  }
}

// Through a distant display the news of another client's switch comes late: a reading
// must first ask the server whether the one kept still holds, not trust it until then.
TEST_F(X11DisplayTest, ADistantDisplayReadsTheModeAnotherClientHasJustSet) {
  std::string why;
  const auto relay = testsupport::XRelay::Distant(server_->DisplayName(), std::chrono::milliseconds(250), &why);
  ASSERT_TRUE(relay) << why;
  const auto distant = platform::OpenX11WindowsShape(relay->DisplayName().c_str());
  ASSERT_NE(distant, nullptr);
  EXPECT_EQ(Caps(*distant), (ScreenMode{1024, 768, 0, 32}));
  for (const ModeSpec& m : {ModeSpec{800, 600, 53}, ModeSpec{640, 480, 43}, ModeSpec{1024, 768, 47}}) {
    SCOPED_TRACE(::testing::Message() << m);
    ASSERT_TRUE(Xrandr({"--output", "DUMMY0", "--mode",
                        std::to_string(m.width) + "x" + std::to_string(m.height) + "_" + std::to_string(m.refresh)}));
    EXPECT_EQ(distant->DeviceCaps(platform::HORZRES), m.width);
    EXPECT_EQ(distant->DeviceCaps(platform::VERTRES), m.height);
  }
}

// A switch from a reading just made asks whether it still holds with the read of the CRTC
// under its grab, not with a sync of its own before the grab: a relay counts the syncs
// (GetInputFocus) the switch sends ahead of its grab. That another client's change in
// between is still seen, AChangeSeesAModeAnotherClientSetAfterTheCaptureAndTheListing
// and X11DisplayRaced show.
TEST_F(X11DisplayTest, ASwitchFromAKeptReadingSendsNoSyncBeforeItsGrab) {
  constexpr std::uint8_t kGrabServer = 36, kGetInputFocus = 43;
  std::atomic<bool> counting{false};
  std::atomic<int> grabs{0};
  std::atomic<int> syncsBeforeGrab{0};
  std::string why;
  const auto relay = testsupport::XRelay::Start(
      server_->DisplayName(),
      [&](std::vector<std::uint8_t>& request, bool) {
        if (!counting || request.empty()) return;
        if (request[0] == kGrabServer) ++grabs;
        if (request[0] == kGetInputFocus && grabs == 0) ++syncsBeforeGrab;
      },
      &why);
  ASSERT_TRUE(relay) << why;
  const auto display = platform::OpenX11Display(relay->DisplayName().c_str());
  ASSERT_NE(display, nullptr);
  const std::vector<platform::DisplayMode> modes = display->Modes();
  ASSERT_EQ(modes.size(), kThreeModes.size());
  counting = true;
  const platform::SwitchResult result = display->Switch(modes[1]);
  EXPECT_EQ(result.kind, platform::SwitchKind::Done) << result.reason;
  EXPECT_EQ(grabs, 1);
  EXPECT_EQ(syncsBeforeGrab, 0);
  EXPECT_EQ(QueryScreenMode(server_->DisplayName()), (ScreenMode{800, 600, 53, 32}));
}

// A device context answers from one reading until it is released: a switch by another
// client in between shows in the next one.
TEST_F(X11DisplayTest, ADeviceContextKeepsItsReadingAndTheNextOneReadsAgain) {
  const platform::HWND desktop = backend_->DesktopWindow();
  platform::HDC dc = backend_->DesktopDC(desktop);
  EXPECT_EQ(backend_->DeviceCapsOf(dc, platform::HORZRES), 1024);
  ASSERT_TRUE(Xrandr({"--output", "DUMMY0", "--mode", "800x600_53"}));
  EXPECT_EQ(backend_->DeviceCapsOf(dc, platform::VERTRES), 768);  // the same reading
  backend_->ReleaseDesktopDC(desktop, dc);
  dc = backend_->DesktopDC(desktop);
  EXPECT_EQ(backend_->DeviceCapsOf(dc, platform::HORZRES), 800);
  EXPECT_EQ(backend_->DeviceCapsOf(dc, platform::VERTRES), 600);
  backend_->ReleaseDesktopDC(desktop, dc);
}

TEST_F(X11RepeatedSizesTest, ChangeModeSwitchesTheServer) {
  struct Case {
    DEVMODEA request;
    DWORD flags;
    ScreenMode expected;
  };
  const Case cases[] = {
      {Request(800, 600, 32), 0, {800, 600, 53, 32}},      // frequency 0: first 800x600 listed
      {Request(800, 600, 32, 47), 0, {800, 600, 47, 32}},  // the later 800x600 by its refresh
      {Request(640, 480, 32, 41), 0, {640, 480, 41, 32}},
      {Request(640, 480, 32), 0, {640, 480, 43, 32}},
      {Request(1024, 768, 32, 47), 4, {1024, 768, 47, 32}},  // CDS_FULLSCREEN is accepted
      {Request(1024, 768, 32), 0, {1024, 768, 47, 32}},      // the mode already shown
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.expected);
    EXPECT_EQ(backend_->ChangeMode(&c.request, c.flags), platform::DISP_CHANGE_SUCCESSFUL);
    EXPECT_EQ(QueryScreenMode(server_->DisplayName()), c.expected);
    EXPECT_EQ(Caps(*backend_), (ScreenMode{c.expected.width, c.expected.height, 0, 32}));
  }
}

TEST_F(X11RepeatedSizesTest, RecordsFromTheListSwitchToTheirOwnMode) {
  // Walk the list backwards so each record names a mode other than the one on screen.
  const std::vector<DEVMODEA> records = Enumerate(*backend_);
  const std::vector<ModeSpec> serverList = QueryModeList(server_->DisplayName());
  ASSERT_EQ(serverList, kRepeatedSizes);
  ASSERT_EQ(records.size(), serverList.size());
  for (std::size_t i = records.size(); i-- > 0;) {
    const ModeSpec& m = serverList[i];
    SCOPED_TRACE(::testing::Message() << m);
    EXPECT_EQ(backend_->ChangeMode(&records[i], 0), platform::DISP_CHANGE_SUCCESSFUL);
    EXPECT_EQ(QueryScreenMode(server_->DisplayName()), (ScreenMode{m.width, m.height, m.refresh, 32}));
  }
}

TEST_F(X11DisplayTest, EnumeratingFromIndexZeroAgainReadsAModeAnotherClientAdded) {
  ASSERT_EQ(Specs(Enumerate(*backend_)), kThreeModes);
  ASSERT_TRUE(Xrandr({"--newmode", "720x400_41", "16.118", "720", "738", "810", "936", "400", "401", "404", "420"}));
  ASSERT_TRUE(Xrandr({"--addmode", "DUMMY0", "720x400_41"}));

  const std::vector<ModeSpec> again = Specs(Enumerate(*backend_));
  EXPECT_EQ(again, QueryModeList(server_->DisplayName()));
  ASSERT_EQ(again.size(), kThreeModes.size() + 1);
  EXPECT_EQ(again.back(), (ModeSpec{720, 400, 41}));
}

// The dummy driver shows an interlaced mode another client adds and switches to; it lists a
// doublescan one too, though xrandr cannot switch to it.
TEST_F(X11DisplayTest, InterlacedAndDoublescanModesReadWithTheirFlagAndRefresh) {
  // 1024 x 768 interlaced: 43.5 frames a second, 87 fields. 320 x 240 doublescan: 60 frames.
  ASSERT_TRUE(Xrandr({"--newmode", "1024x768i", "44.90", "1024", "1032", "1208", "1264", "768", "768", "776", "817",
                      "+hsync", "+vsync", "interlace"}));
  ASSERT_TRUE(Xrandr({"--newmode", "320x240d", "12.5875", "320", "336", "384", "400", "240", "245", "246", "262",
                      "doublescan"}));
  ASSERT_TRUE(Xrandr({"--addmode", "DUMMY0", "1024x768i"}));
  ASSERT_TRUE(Xrandr({"--addmode", "DUMMY0", "320x240d"}));
  ASSERT_TRUE(Xrandr({"--output", "DUMMY0", "--mode", "1024x768i"}));
  const ScreenMode interlaced{1024, 768, 87, 32};
  ASSERT_EQ(QueryScreenMode(server_->DisplayName()), interlaced);
  EXPECT_EQ(Caps(*backend_), (ScreenMode{1024, 768, 0, 32}));

  const std::vector<DEVMODEA> records = Enumerate(*backend_);
  const std::vector<ModeSpec> specs = Specs(records);
  EXPECT_EQ(specs, QueryModeList(server_->DisplayName()));
  const auto at = std::find(specs.begin(), specs.end(), ModeSpec{1024, 768, 87});
  ASSERT_NE(at, specs.end());
  EXPECT_NE(std::find(specs.begin(), specs.end(), ModeSpec{320, 240, 60}), specs.end());
  const DEVMODEA& interlacedRecord = records[static_cast<std::size_t>(at - specs.begin())];
  for (const DEVMODEA& record : records) {
    SCOPED_TRACE(::testing::Message() << record.dmPelsWidth << "x" << record.dmPelsHeight << "@"
                                      << record.dmDisplayFrequency);
    EXPECT_EQ(record.dmDisplayFlags, &record == &interlacedRecord ? platform::DM_INTERLACED : 0u);
    EXPECT_EQ(record.dmFields, kAllFields);
  }

  // Its record switches back to it from another mode.
  const DEVMODEA other = Request(800, 600, 32);
  ASSERT_EQ(backend_->ChangeMode(&other, 0), platform::DISP_CHANGE_SUCCESSFUL);
  ASSERT_EQ(QueryScreenMode(server_->DisplayName()), (ScreenMode{800, 600, 53, 32}));
  EXPECT_EQ(backend_->ChangeMode(&interlacedRecord, 0), platform::DISP_CHANGE_SUCCESSFUL);
  EXPECT_EQ(QueryScreenMode(server_->DisplayName()), interlaced);
}

// The dummy driver's second output, DUMMY1, turned on beside DUMMY0 by another client.
TEST_F(X11DisplayTest, CaptureListAndSwitchFollowThePrimaryOutputWhereverItMoves) {
  ASSERT_TRUE(Xrandr({"--addmode", "DUMMY1", "640x480_43"}));
  ASSERT_TRUE(Xrandr({"--output", "DUMMY1", "--mode", "640x480_43", "--right-of", "DUMMY0"}));
  ASSERT_TRUE(Xrandr({"--output", "DUMMY1", "--primary"}));
  ASSERT_EQ(QueryOutputMode(server_->DisplayName(), "DUMMY0"), (ScreenMode{1024, 768, 47, 32}));

  struct Step {
    const char* primary;
    ScreenMode shownBefore;
    DEVMODEA request;
    ScreenMode shownAfter;
    const char* other;
    ScreenMode otherShows;
  };
  const Step steps[] = {
      {"DUMMY1", {640, 480, 0, 32}, Request(800, 600, 32), {800, 600, 53, 32}, "DUMMY0", {1024, 768, 47, 32}},
      {"DUMMY0", {1024, 768, 0, 32}, Request(640, 480, 32), {640, 480, 43, 32}, "DUMMY1", {800, 600, 53, 32}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string("primary ") + step.primary);
    ASSERT_TRUE(Xrandr({"--output", step.primary, "--primary"}));
    EXPECT_EQ(Caps(*backend_), step.shownBefore);
    const std::vector<DEVMODEA> records = Enumerate(*backend_);
    ASSERT_FALSE(records.empty());
    EXPECT_STREQ(records[0].dmDeviceName, step.primary);
    EXPECT_EQ(Specs(records), QueryModeList(server_->DisplayName()));

    EXPECT_EQ(backend_->ChangeMode(&step.request, 0), platform::DISP_CHANGE_SUCCESSFUL);
    EXPECT_EQ(QueryOutputMode(server_->DisplayName(), step.primary), step.shownAfter);
    EXPECT_EQ(QueryOutputMode(server_->DisplayName(), step.other), step.otherShows);
    EXPECT_EQ(Caps(*backend_), (ScreenMode{step.shownAfter.width, step.shownAfter.height, 0, 32}));
  }
}

TEST_F(X11DisplayTest, WithoutAPrimaryTheFirstConnectedOutputThatShowsAModeIsTheDisplay) {
  ASSERT_TRUE(Xrandr({"--addmode", "DUMMY1", "800x600_53"}));
  ASSERT_TRUE(Xrandr({"--output", "DUMMY1", "--mode", "800x600_53", "--right-of", "DUMMY0"}));
  ASSERT_TRUE(Xrandr({"--noprimary"}));
  {
    SCOPED_TRACE("both show a mode: the first listed, not the last");
    ASSERT_EQ(QueryOutputMode(server_->DisplayName(), "DUMMY0"), (ScreenMode{1024, 768, 47, 32}));
    EXPECT_EQ(Caps(*backend_), (ScreenMode{1024, 768, 0, 32}));
    const std::vector<DEVMODEA> records = Enumerate(*backend_);
    ASSERT_FALSE(records.empty());
    EXPECT_STREQ(records[0].dmDeviceName, "DUMMY0");
    const DEVMODEA request = Request(640, 480, 32);
    EXPECT_EQ(backend_->ChangeMode(&request, 0), platform::DISP_CHANGE_SUCCESSFUL);
    EXPECT_EQ(QueryOutputMode(server_->DisplayName(), "DUMMY0"), (ScreenMode{640, 480, 43, 32}));
    EXPECT_EQ(QueryOutputMode(server_->DisplayName(), "DUMMY1"), (ScreenMode{800, 600, 53, 32}));
    ASSERT_TRUE(Xrandr({"--output", "DUMMY0", "--mode", "1024x768_47"}));
  }
  // DUMMY0, listed first, stays connected but shows nothing; the screen is larger than DUMMY1.
  ASSERT_TRUE(Xrandr({"--output", "DUMMY0", "--off"}));
  ASSERT_TRUE(Xrandr({"--noprimary"}));
  ASSERT_TRUE(Xrandr({"--fb", "1200x900"}));
  ASSERT_EQ(QueryOutputMode(server_->DisplayName(), "DUMMY0"), (ScreenMode{0, 0, 0, 0}));
  ASSERT_EQ(QueryScreenSize(server_->DisplayName()), (ScreenSize{1200, 900}));

  EXPECT_EQ(Caps(*backend_), (ScreenMode{800, 600, 0, 32}));
  const std::vector<DEVMODEA> records = Enumerate(*backend_);
  ASSERT_FALSE(records.empty());
  EXPECT_STREQ(records[0].dmDeviceName, "DUMMY1");
  EXPECT_EQ(Specs(records), QueryModeList(server_->DisplayName()));

  const DEVMODEA request = Request(640, 480, 32);
  EXPECT_EQ(backend_->ChangeMode(&request, 0), platform::DISP_CHANGE_SUCCESSFUL);
  EXPECT_EQ(QueryOutputMode(server_->DisplayName(), "DUMMY1"), (ScreenMode{640, 480, 43, 32}));
  EXPECT_EQ(QueryOutputMode(server_->DisplayName(), "DUMMY0"), (ScreenMode{0, 0, 0, 0}));
}

// A neutral mode as the server lists it: size and refresh in whole hertz.
ModeSpec SpecOf(const platform::DisplayMode& mode) {
  return {mode.width, mode.height, static_cast<int>(std::lround(mode.refreshMilliHz / 1000.0))};
}

// With no primary and the one connected output switched off, that output is still the
// display: it lists its modes, shows none, and a switch lights it again.
TEST_F(X11DisplayTest, WithNoPrimaryAndTheOnlyOutputOffItsModesAreStillListed) {
  ASSERT_TRUE(Xrandr({"--output", "DUMMY0", "--off"}));
  ASSERT_TRUE(Xrandr({"--noprimary"}));
  ASSERT_EQ(QueryOutputMode(server_->DisplayName(), "DUMMY0"), (ScreenMode{0, 0, 0, 0}));
  const auto display = platform::OpenX11Display(server_->DisplayName().c_str());
  ASSERT_NE(display, nullptr);
  const std::vector<platform::DisplayMode> modes = display->Modes();
  std::vector<ModeSpec> listed;
  for (const platform::DisplayMode& mode : modes) {
    listed.push_back(SpecOf(mode));
    EXPECT_EQ(mode.output, "DUMMY0");
  }
  EXPECT_EQ(listed, kThreeModes);
  EXPECT_FALSE(display->Current());
  EXPECT_FALSE(display->ShowsAMode());
  ASSERT_EQ(modes.size(), kThreeModes.size());
  const platform::SwitchResult result = display->Switch(modes[1]);
  EXPECT_EQ(result.kind, platform::SwitchKind::Done) << result.reason;
  EXPECT_EQ(QueryOutputMode(server_->DisplayName(), "DUMMY0"), (ScreenMode{800, 600, 53, 32}));
}

// The monitor prefers the modes the server marks so (the dummy driver: the first it
// lists); no other is marked, in the list, as the one shown or as an output's mode.
TEST_F(X11DisplayTest, OnlyTheModesTheMonitorPrefersAreMarkedPreferred) {
  const std::vector<ModeSpec> preferred = testsupport::QueryPreferredModes(server_->DisplayName());
  ASSERT_EQ(preferred, (std::vector<ModeSpec>{kThreeModes[0]}));
  const auto prefers = [&](const platform::DisplayMode& mode) {
    return std::find(preferred.begin(), preferred.end(), SpecOf(mode)) != preferred.end();
  };
  const auto display = platform::OpenX11Display(server_->DisplayName().c_str());
  ASSERT_NE(display, nullptr);
  const std::vector<platform::DisplayMode> modes = display->Modes();
  ASSERT_EQ(modes.size(), kThreeModes.size());
  for (const platform::DisplayMode& mode : modes) EXPECT_EQ(mode.preferred, prefers(mode)) << SpecOf(mode);
  // From the last listed to the first, so that each is a switch away from the one shown.
  for (auto mode = modes.rbegin(); mode != modes.rend(); ++mode) {
    SCOPED_TRACE(::testing::Message() << SpecOf(*mode));
    const platform::SwitchResult result = display->Switch(*mode);
    ASSERT_EQ(result.kind, platform::SwitchKind::Done) << result.reason;
    const std::optional<platform::DisplayMode> current = display->Current();
    ASSERT_TRUE(current);
    EXPECT_EQ(SpecOf(*current), SpecOf(*mode));
    EXPECT_EQ(current->preferred, prefers(*mode));
    const std::vector<platform::OutputInfo> outputs = display->Outputs();
    const auto output = std::find_if(outputs.begin(), outputs.end(),
                                     [](const platform::OutputInfo& o) { return o.name == "DUMMY0"; });
    ASSERT_NE(output, outputs.end());
    ASSERT_TRUE(output->mode);
    EXPECT_EQ(output->mode->preferred, prefers(*mode));
  }
}

// The names of the display output's modes in the server's order, and of the one it
// shows, asked from a client of their own.
struct OutputModes {
  std::vector<std::string> listed;
  std::string shown;
  double shownRefresh = 0;  // Hz, from the shown mode's clock and totals
};
OutputModes QueryOutputModes(const std::string& displayName) {
  OutputModes result;
  Display* dpy = XOpenDisplay(displayName.c_str());
  if (!dpy) return result;
  const Window root = DefaultRootWindow(dpy);
  if (XRRScreenResources* resources = XRRGetScreenResourcesCurrent(dpy, root)) {
    auto nameOf = [resources](RRMode id) {
      for (int i = 0; i < resources->nmode; ++i)
        if (resources->modes[i].id == id) return std::string(resources->modes[i].name);
      return std::string();
    };
    if (XRROutputInfo* output = XRRGetOutputInfo(dpy, resources, XRRGetOutputPrimary(dpy, root))) {
      for (int i = 0; i < output->nmode; ++i) result.listed.push_back(nameOf(output->modes[i]));
      if (XRRCrtcInfo* crtc = output->crtc ? XRRGetCrtcInfo(dpy, resources, output->crtc) : nullptr) {
        result.shown = nameOf(crtc->mode);
        for (int i = 0; i < resources->nmode; ++i) {
          const XRRModeInfo& mode = resources->modes[i];
          if (mode.id == crtc->mode && mode.hTotal != 0 && mode.vTotal != 0)
            result.shownRefresh = static_cast<double>(mode.dotClock) / (static_cast<double>(mode.hTotal) * mode.vTotal);
        }
        XRRFreeCrtcInfo(crtc);
      }
      XRRFreeOutputInfo(output);
    }
    XRRFreeScreenResources(resources);
  }
  XCloseDisplay(dpy);
  return result;
}

// Two modes of one size whose refreshes round to the same hertz (53.00 and 52.90 Hz), as
// another client adds them with xrandr.
TEST_F(X11TwoModesTest, RecordsOfModesWithTheSameRoundedRefreshSwitchToTheirOwn) {
  DEVMODEA first;
  ASSERT_TRUE(backend_->EnumMode(0, first));
  const std::string xrandr = "xrandr -d " + server_->DisplayName();
  const std::string output = std::string(" ") + first.dmDeviceName + " ";
  auto run = [](const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; };
  // 800x600 with 1040 x 630 dots a frame; the clock gives the refresh.
  const std::string timings = " 800 824 904 1040 600 601 604 630";
  // xrandr takes one new mode and one added mode a call.
  for (const char* mode : {"twin_a 34.7256", "twin_b 34.6601"}) run(xrandr + " --newmode " + mode + timings);
  for (const char* mode : {"twin_a", "twin_b"}) run(xrandr + " --addmode" + output + mode);
  ASSERT_EQ(QueryOutputModes(server_->DisplayName()).listed,
            (std::vector<std::string>{"1024x768_47", "640x480_43", "twin_a", "twin_b"}));

  const std::vector<DEVMODEA> records = Enumerate(*backend_);
  ASSERT_EQ(Specs(records), (std::vector<ModeSpec>{{1024, 768, 47}, {640, 480, 43}, {800, 600, 53}, {800, 600, 53}}));
  struct Case {
    const char* what;
    DEVMODEA request;
    const char* shown;
  };
  // The later one's record changed in the driver's private part: no longer a record the
  // list gave, so it is read as one made by hand.
  DEVMODEA otherTimings = records[3];
  otherTimings.dmReserved2 += 1000;
  const Case cases[] = {
      {"the later one's record", records[3], "twin_b"},
      {"the earlier one's record", records[2], "twin_a"},
      {"by hand, refresh 0: the first listed", Request(800, 600, 32), "twin_a"},
      {"by hand, 53 Hz: the first listed", Request(800, 600, 32, 53), "twin_a"},
      {"a listed record changed: the first listed", otherTimings, "twin_a"},
  };
  const DEVMODEA start = Request(1024, 768, 32);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(backend_->ChangeMode(&start, 0), platform::DISP_CHANGE_SUCCESSFUL);
    ASSERT_EQ(QueryOutputModes(server_->DisplayName()).shown, "1024x768_47");
    EXPECT_EQ(backend_->ChangeMode(&c.request, 0), platform::DISP_CHANGE_SUCCESSFUL);
    EXPECT_EQ(QueryOutputModes(server_->DisplayName()).shown, c.shown);
  }

  // A record whose mode has gone, replaced by another of that size and rounded refresh
  // (which may be given the gone mode's id), goes to the first listed mode that fits.
  ASSERT_EQ(backend_->ChangeMode(&start, 0), platform::DISP_CHANGE_SUCCESSFUL);
  run(xrandr + " --delmode" + output + "twin_a");
  run(xrandr + " --rmmode twin_a");
  run(xrandr + " --newmode twin_c 34.6929" + timings);
  run(xrandr + " --addmode" + output + "twin_c");
  ASSERT_EQ(QueryOutputModes(server_->DisplayName()).listed,
            (std::vector<std::string>{"1024x768_47", "640x480_43", "twin_b", "twin_c"}));
  EXPECT_EQ(backend_->ChangeMode(&records[2], 0), platform::DISP_CHANGE_SUCCESSFUL);
  EXPECT_EQ(QueryOutputModes(server_->DisplayName()).shown, "twin_b");
}

TEST_F(X11At120DpiTest, SwitchingKeepsTheScreensDotsPerInch) {
  ASSERT_EQ(testsupport::QueryScreenDpi(server_->DisplayName()), 120);
  const DEVMODEA small = Request(640, 480, 32);
  ASSERT_EQ(backend_->ChangeMode(&small, 0), platform::DISP_CHANGE_SUCCESSFUL);
  EXPECT_EQ(testsupport::QueryScreenDpi(server_->DisplayName()), 120);
}

// A physical size so small that the new one rounds to 0 mm still switches, at 1 mm or more.
TEST_F(X11TinyModeTest, ATinyPhysicalSizeKeepsAtLeastOneMillimetre) {
  struct Case {
    const char* fbmm;
    DEVMODEA request;
    ScreenMode after;
  };
  const Case cases[] = {
      {"1x1", Request(320, 240, 32), {320, 240, 43, 32}},
      {"1x1", Request(1024, 768, 32), {1024, 768, 47, 32}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fbmm);
    ASSERT_TRUE(Xrandr({"--fbmm", c.fbmm}));
    EXPECT_EQ(backend_->ChangeMode(&c.request, 0), platform::DISP_CHANGE_SUCCESSFUL);
    EXPECT_EQ(QueryScreenMode(server_->DisplayName()), c.after);
  }
}

TEST_F(X11DisplayTest, RejectedRequestsLeaveTheServerAlone) {
  const ScreenMode before = QueryScreenMode(server_->DisplayName());
  ASSERT_EQ(before, (ScreenMode{1024, 768, 47, 32}));
  struct Case {
    const char* what;
    DEVMODEA request;
    DWORD flags;
    bool nullRecord;
    LONG expected;
  };
  const Case cases[] = {
      {"size the server lacks", Request(1280, 1024, 32), 0, false, platform::DISP_CHANGE_BADMODE},
      {"other depth", Request(800, 600, 16), 0, false, platform::DISP_CHANGE_BADMODE},
      {"depth 8 on a 24-bit screen", Request(800, 600, 8), 0, false, platform::DISP_CHANGE_BADMODE},
      {"refresh the server lacks", Request(800, 600, 32, 60), 0, false, platform::DISP_CHANGE_BADMODE},
      // Back to the mode shown at the first reading, which is still on screen.
      {"null record", {}, 0, true, platform::DISP_CHANGE_SUCCESSFUL},
      {"CDS_UPDATEREGISTRY", Request(800, 600, 32), 1, false, platform::DISP_CHANGE_BADFLAGS},
      {"CDS_TEST", Request(800, 600, 32), 2, false, platform::DISP_CHANGE_BADFLAGS},
      {"CDS_RESET with CDS_FULLSCREEN", Request(800, 600, 32), 0x40000004, false, platform::DISP_CHANGE_BADFLAGS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(backend_->ChangeMode(c.nullRecord ? nullptr : &c.request, c.flags), c.expected);
    EXPECT_EQ(QueryScreenMode(server_->DisplayName()), before);
  }
}

// A null record goes back to the mode the display showed at the backend's first reading,
// as ChangeDisplaySettingsA(nullptr, 0) goes back to the stored mode on Windows.
TEST_F(X11DisplayTest, ANullRecordRestoresTheModeOfTheFirstReading) {
  ASSERT_EQ(Caps(*backend_), (ScreenMode{1024, 768, 0, 32}));
  for (const DEVMODEA& away : {Request(640, 480, 32), Request(800, 600, 32)}) {
    SCOPED_TRACE(away.dmPelsWidth);
    ASSERT_EQ(backend_->ChangeMode(&away, 0), platform::DISP_CHANGE_SUCCESSFUL);
    ASSERT_EQ(QueryScreenMode(server_->DisplayName()).width, static_cast<int>(away.dmPelsWidth));
    EXPECT_EQ(backend_->ChangeMode(nullptr, 0), platform::DISP_CHANGE_SUCCESSFUL) << backend_->LastResult().reason;
    EXPECT_EQ(QueryScreenMode(server_->DisplayName()), (ScreenMode{1024, 768, 47, 32}));
    EXPECT_EQ(QueryScreenSize(server_->DisplayName()), (ScreenSize{1024, 768}));
  }
}

// The RandR major opcode and the id of the mode with this name, asked from a client of our own.
bool RandrOpcodeAndModeId(const XServer& server, const std::string& modeName, int& opcode, RRMode& mode) {
  Display* dpy = XOpenDisplay(server.DisplayName().c_str());
  if (dpy == nullptr) return false;
  int event = 0, error = 0;
  bool found = XQueryExtension(dpy, "RANDR", &opcode, &event, &error);
  mode = None;
  if (XRRScreenResources* resources = XRRGetScreenResources(dpy, DefaultRootWindow(dpy))) {
    for (int i = 0; i < resources->nmode; ++i)
      if (modeName == resources->modes[i].name) mode = resources->modes[i].id;
    XRRFreeScreenResources(resources);
  }
  XCloseDisplay(dpy);
  return found && mode != None;
}

// The dummy driver refuses no CRTC once the screen is large enough for it: it cannot rotate,
// has no transforms and no leases, and it weighs its video memory against the screen size
// alone. So the backend talks to the server through a relay that spoils one request: a
// quarter turn in the one that shows a mode (the server, which cannot rotate, refuses it
// after it has granted the new screen size), or a width of 0 in the new screen size (the
// CRTC then comes to a screen that kept its old size).
TEST(X11DisplayRefusedCrtc, TheScreenIsPutBackAsItWas) {
  enum class Spoil { Crtc, ScreenSize };
  struct Case {
    const char* what;
    std::vector<ModeSpec> modes;  // the first is on screen at start
    const char* requestedMode;
    DEVMODEA request;
    Spoil spoil;
  };
  const Case cases[] = {
      // The screen grows first, then the CRTC is refused.
      {"larger mode", {{800, 600, 53}, {1024, 768, 47}, {640, 480, 43}}, "1024x768_47", Request(1024, 768, 32),
       Spoil::Crtc},
      // The CRTC is switched off, the screen shrinks, the CRTC is refused: both come back.
      {"smaller mode", kThreeModes, "800x600_53", Request(800, 600, 32), Spoil::Crtc},
      // The screen stays small, so the larger CRTC does not fit it.
      {"larger mode, screen size refused", {{800, 600, 53}, {1024, 768, 47}, {640, 480, 43}}, "1024x768_47",
       Request(1024, 768, 32), Spoil::ScreenSize},
      // The CRTC is switched off, the screen stays large and the CRTC shows the smaller mode
      // on it: the CRTC comes back.
      {"smaller mode, screen size refused", kThreeModes, "800x600_53", Request(800, 600, 32), Spoil::ScreenSize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string why;
    auto server = XServer::StartDummy(c.modes, 24, &why, 120);
    if (!server) GTEST_SKIP() << "cannot start a dummy Xorg server: " << why;
    int randrOpcode = 0;
    RRMode requested = None;
    ASSERT_TRUE(RandrOpcodeAndModeId(*server, c.requestedMode, randrOpcode, requested)) << server->LogTail();
    std::atomic<int> refusals{0};
    auto relay = testsupport::XRelay::Start(
        server->DisplayName(),
        [&](std::vector<std::uint8_t>& request, bool bigEndian) {
          if (request.size() < 4 || request[0] != randrOpcode) return;
          if (c.spoil == Spoil::Crtc) {
            // RRSetCrtcConfig: 28 bytes before the outputs, the mode at 20, the rotation at 24.
            constexpr std::size_t kFixedSize = 28, kModeOffset = 20, kRotationOffset = 24;
            if (request.size() < kFixedSize || request[1] != X_RRSetCrtcConfig) return;
            if (testsupport::RequestField(request, kModeOffset, 4, bigEndian) != requested) return;
            testsupport::SetRequestField(request, kRotationOffset, 2, bigEndian, RR_Rotate_90);
          } else {
            // RRSetScreenSize: 20 bytes, the width at 8. Only the switch's own resize.
            constexpr std::size_t kSize = 20, kWidthOffset = 8;
            if (request.size() != kSize || request[1] != X_RRSetScreenSize || refusals > 0) return;
            testsupport::SetRequestField(request, kWidthOffset, 2, bigEndian, 0);
          }
          ++refusals;
        },
        &why);
    ASSERT_TRUE(relay) << why;
    const ScreenMode shownBefore = QueryScreenMode(server->DisplayName());
    const ScreenSize sizeBefore = QueryScreenSize(server->DisplayName());
    ASSERT_EQ(shownBefore, (ScreenMode{c.modes[0].width, c.modes[0].height, c.modes[0].refresh, 32}));
    ASSERT_EQ(sizeBefore, (ScreenSize{c.modes[0].width, c.modes[0].height}));
    ASSERT_EQ(testsupport::QueryScreenDpi(server->DisplayName()), 120);

    auto backend = platform::OpenX11WindowsShape(relay->DisplayName().c_str());
    ASSERT_NE(backend, nullptr);
    EXPECT_EQ(backend->ChangeMode(&c.request, 0), platform::DISP_CHANGE_FAILED);
    EXPECT_EQ(backend->LastResult().reason, "x11: the server refused the CRTC configuration");
    EXPECT_EQ(refusals, 1);
    EXPECT_EQ(QueryScreenSize(server->DisplayName()), sizeBefore);
    EXPECT_EQ(QueryScreenMode(server->DisplayName()), shownBefore);
    EXPECT_EQ(testsupport::QueryScreenDpi(server->DisplayName()), 120);
    EXPECT_EQ(Caps(*backend), (ScreenMode{shownBefore.width, shownBefore.height, 0, 32}));
  }
}

// An output's name comes from the driver. A relay renames DUMMY0 in every answer about it
// to one with a terminal's escape and a line feed: every reading gives the name cleaned,
// and the cleaned name still chooses the output and switches it.
TEST_F(X11DisplayTest, AnOutputNameWithControlBytesIsReadCleaned) {
  int randrOpcode = 0;
  RRMode unused = None;
  ASSERT_TRUE(RandrOpcodeAndModeId(*server_, "1024x768_47", randrOpcode, unused)) << server_->LogTail();
  const std::string original = "DUMMY0";
  const std::string hostile = "\x1b]0;\nX";  // as long as the original
  const std::string clean = "]0; X";
  std::atomic<int> renamed{0};
  std::string why;
  const auto relay = testsupport::XRelay::Rewriting(
      server_->DisplayName(),
      [&](std::vector<std::uint8_t>& reply, std::uint8_t major, std::uint8_t minor, bool) {
        if (major != randrOpcode || minor != X_RRGetOutputInfo) return;
        const auto at = std::search(reply.begin(), reply.end(), original.begin(), original.end());
        if (at == reply.end()) return;
        std::copy(hostile.begin(), hostile.end(), at);
        ++renamed;
      },
      &why);
  ASSERT_TRUE(relay) << why;
  const auto display = platform::OpenX11Display(relay->DisplayName().c_str());
  ASSERT_NE(display, nullptr);

  const std::vector<platform::OutputInfo> outputs = display->Outputs();
  const auto output = std::find_if(outputs.begin(), outputs.end(),
                                   [&](const platform::OutputInfo& o) { return o.name == clean; });
  ASSERT_NE(output, outputs.end());
  EXPECT_TRUE(output->primary);
  ASSERT_TRUE(output->mode);
  EXPECT_EQ(output->mode->output, clean);
  const std::optional<platform::DisplayMode> current = display->Current();
  ASSERT_TRUE(current);
  EXPECT_EQ(current->output, clean);
  std::string whyNot;
  ASSERT_TRUE(display->SelectOutput(clean, whyNot)) << whyNot;
  const std::vector<platform::DisplayMode> modes = display->Modes();
  ASSERT_EQ(modes.size(), kThreeModes.size());
  for (const platform::DisplayMode& mode : modes) EXPECT_EQ(mode.output, clean);
  const platform::SwitchResult result = display->Switch(modes[1]);
  EXPECT_EQ(result.kind, platform::SwitchKind::Done) << result.reason;
  EXPECT_EQ(QueryOutputMode(server_->DisplayName(), original), (ScreenMode{800, 600, 53, 32}));
  EXPECT_GT(renamed, 0);
}

// The dummy driver cannot rotate, so a relay makes the server answer as one that has its
// CRTC turned a quarter: the turn, and the CRTC's extent on the screen across. The size
// read is the turned one.
TEST_F(X11DisplayTest, ARotatedOutputReadsItsSizeTurned) {
  int randrOpcode = 0;
  RRMode shown = None;
  ASSERT_TRUE(RandrOpcodeAndModeId(*server_, "1024x768_47", randrOpcode, shown)) << server_->LogTail();
  std::atomic<int> turned{0};
  std::string why;
  const auto relay = testsupport::XRelay::Rewriting(
      server_->DisplayName(),
      [&](std::vector<std::uint8_t>& reply, std::uint8_t major, std::uint8_t minor, bool bigEndian) {
        // RRGetCrtcInfo's reply: the width at 16, the height at 18, the mode at 20, the rotation at 24.
        constexpr std::size_t kWidth = 16, kHeight = 18, kMode = 20, kRotation = 24;
        if (major != randrOpcode || minor != X_RRGetCrtcInfo || reply.size() < 32) return;
        if (testsupport::RequestField(reply, kMode, 4, bigEndian) != shown) return;
        const std::uint32_t width = testsupport::RequestField(reply, kWidth, 2, bigEndian);
        const std::uint32_t height = testsupport::RequestField(reply, kHeight, 2, bigEndian);
        testsupport::SetRequestField(reply, kWidth, 2, bigEndian, height);
        testsupport::SetRequestField(reply, kHeight, 2, bigEndian, width);
        testsupport::SetRequestField(reply, kRotation, 2, bigEndian, RR_Rotate_90);
        ++turned;
      },
      &why);
  ASSERT_TRUE(relay) << why;
  const auto backend = platform::OpenX11WindowsShape(relay->DisplayName().c_str());
  ASSERT_NE(backend, nullptr);
  EXPECT_EQ(Caps(*backend), (ScreenMode{768, 1024, 0, 32}));
  EXPECT_GT(turned, 0);
}

// Another client switches between the backend's reading and its grab: the relay holds the
// backend's first grab until that client's xrandr has ended. The backend must see the
// change under its grab and switch from what the server holds, never from its reading.
TEST(X11DisplayRaced, AChangeJustBeforeTheGrabIsSeenAndKept) {
  struct Case {
    const char* what;
    std::vector<std::string> otherClient;  // xrandr arguments
    DEVMODEA request;
  };
  // From 640x480: a refused step must not put back the 640x480 of the reading.
  const Case cases[] = {
      {"other grows past ours", {"--output", "DUMMY0", "--mode", "1280x1024_41"}, Request(800, 600, 32)},
      {"other grows past ours, by the old request", {"-s", "1280x1024"}, Request(1024, 768, 32)},
      {"other grows to ours", {"--output", "DUMMY0", "--mode", "800x600_53"}, Request(800, 600, 32)},
      {"other grows, ours is between", {"--output", "DUMMY0", "--mode", "1024x768_47"}, Request(800, 600, 32)},
  };
  const std::vector<ModeSpec> modes = {{640, 480, 43}, {1280, 1024, 41}, {1024, 768, 47}, {800, 600, 53}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string why;
    auto server = XServer::StartDummy(modes, 24, &why);
    if (!server) GTEST_SKIP() << "cannot start a dummy Xorg server: " << why;
    constexpr std::uint8_t kGrabServer = 36;
    std::atomic<bool> held{false};
    testsupport::ProgramRun other;
    auto relay = testsupport::XRelay::Start(
        server->DisplayName(),
        [&](std::vector<std::uint8_t>& request, bool) {
          if (request.empty() || request[0] != kGrabServer || held.exchange(true)) return;
          std::vector<std::string> argv = {"xrandr"};
          argv.insert(argv.end(), c.otherClient.begin(), c.otherClient.end());
          other = testsupport::RunProgramOnDisplay(argv, server->DisplayName());
        },
        &why);
    ASSERT_TRUE(relay) << why;
    auto backend = platform::OpenX11WindowsShape(relay->DisplayName().c_str());
    ASSERT_NE(backend, nullptr);
    ASSERT_EQ(Caps(*backend), (ScreenMode{640, 480, 0, 32}));
    EXPECT_EQ(backend->ChangeMode(&c.request, 0), platform::DISP_CHANGE_SUCCESSFUL);
    ASSERT_TRUE(held);
    EXPECT_EQ(other.status, 0) << other.err;
    const int width = static_cast<int>(c.request.dmPelsWidth), height = static_cast<int>(c.request.dmPelsHeight);
    EXPECT_EQ(QueryScreenSize(server->DisplayName()), (ScreenSize{width, height}));
    const ScreenMode shown = QueryScreenMode(server->DisplayName());
    EXPECT_EQ((ScreenSize{shown.width, shown.height}), (ScreenSize{width, height}));
    EXPECT_EQ(Caps(*backend), (ScreenMode{width, height, 0, 32}));
  }
}

// A switch to a smaller mode turns the CRTC off before the screen shrinks. The relay cuts
// the connection right after the client's write that holds the switching off: whatever
// came with it in that write reaches the server, nothing after. The output must not be
// left dark: the server gets the whole change or none of it.
TEST(X11DisplayCutInASwitch, TheOutputIsNeverLeftDark) {
  struct Case {
    const char* what;
    DEVMODEA request;
    ScreenMode after;
  };
  const Case cases[] = {
      {"to 800x600", Request(800, 600, 32), {800, 600, 53, 32}},
      {"to 640x480", Request(640, 480, 32), {640, 480, 43, 32}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string why;
    auto server = XServer::StartDummy(kThreeModes, 24, &why);
    if (!server) GTEST_SKIP() << "cannot start a dummy Xorg server: " << why;
    int randrOpcode = 0;
    RRMode unused = None;
    ASSERT_TRUE(RandrOpcodeAndModeId(*server, "800x600_53", randrOpcode, unused)) << server->LogTail();
    std::atomic<int> disables{0};
    auto relay = testsupport::XRelay::CutAfterWriteOf(
        server->DisplayName(),
        [&](const std::vector<std::uint8_t>& request, bool bigEndian) {
          // RRSetCrtcConfig with mode 0 (at 20) switches the CRTC off.
          constexpr std::size_t kFixedSize = 28, kModeOffset = 20;
          if (request.size() < kFixedSize || request[0] != randrOpcode || request[1] != X_RRSetCrtcConfig) return false;
          if (testsupport::RequestField(request, kModeOffset, 4, bigEndian) != 0) return false;
          ++disables;
          return true;
        },
        &why);
    ASSERT_TRUE(relay) << why;
    auto backend = platform::OpenX11WindowsShape(relay->DisplayName().c_str());
    ASSERT_NE(backend, nullptr);
    EXPECT_EQ(backend->ChangeMode(&c.request, 0), platform::DISP_CHANGE_FAILED);
    EXPECT_EQ(backend->LastResult().kind, platform::SwitchKind::Lost) << backend->LastResult().reason;
    EXPECT_EQ(disables, 1);
    EXPECT_EQ(QueryScreenMode(server->DisplayName()), c.after);
    EXPECT_EQ(QueryScreenSize(server->DisplayName()), (ScreenSize{c.after.width, c.after.height}));
  }
}

// A server that grants a switch and shows another mode (a driver that substitutes one):
// the relay turns the request for 800x600 into one for 640x480, which the server grants.
// The notify of the CRTC change that comes with the reply tells, and the switch fails.
TEST(X11DisplayReadBack, ASwitchThatShowsAnotherModeFailsWithWhatTheDisplayShows) {
  std::string why;
  auto server = XServer::StartDummy(kThreeModes, 24, &why);
  if (!server) GTEST_SKIP() << "cannot start a dummy Xorg server: " << why;
  int randrOpcode = 0;
  RRMode asked = None, substitute = None;
  ASSERT_TRUE(RandrOpcodeAndModeId(*server, "800x600_53", randrOpcode, asked)) << server->LogTail();
  ASSERT_TRUE(RandrOpcodeAndModeId(*server, "640x480_43", randrOpcode, substitute));
  std::atomic<int> substituted{0};
  auto relay = testsupport::XRelay::Start(
      server->DisplayName(),
      [&](std::vector<std::uint8_t>& request, bool bigEndian) {
        constexpr std::size_t kFixedSize = 28, kModeOffset = 20;
        if (request.size() < kFixedSize || request[0] != randrOpcode || request[1] != X_RRSetCrtcConfig) return;
        if (testsupport::RequestField(request, kModeOffset, 4, bigEndian) != asked) return;
        testsupport::SetRequestField(request, kModeOffset, 4, bigEndian, static_cast<std::uint32_t>(substitute));
        ++substituted;
      },
      &why);
  ASSERT_TRUE(relay) << why;
  auto backend = platform::OpenX11WindowsShape(relay->DisplayName().c_str());
  ASSERT_NE(backend, nullptr);
  const DEVMODEA request = Request(800, 600, 32);
  EXPECT_EQ(backend->ChangeMode(&request, 0), platform::DISP_CHANGE_FAILED);
  EXPECT_EQ(substituted, 1);
  EXPECT_EQ(backend->LastResult().kind, platform::SwitchKind::Refused);
  EXPECT_EQ(backend->LastResult().reason, "x11: asked for 800x600, the display still shows 640x480");
  EXPECT_EQ(QueryScreenMode(server->DisplayName()), (ScreenMode{640, 480, 43, 32}));
  EXPECT_EQ(Caps(*backend), (ScreenMode{640, 480, 0, 32}));
}

TEST_F(X11EightBitTest, EightBitScreenReportsEightBitsPerPixel) {
  ASSERT_EQ(QueryScreenMode(server_->DisplayName()), (ScreenMode{1024, 768, 47, 8})) << server_->LogTail();
  const std::vector<DEVMODEA> records = Enumerate(*backend_);
  EXPECT_EQ(Specs(records), kThreeModes);
  for (const DEVMODEA& record : records) EXPECT_EQ(record.dmBitsPerPel, 8u);
  EXPECT_EQ(backend_->DeviceCaps(platform::BITSPIXEL), 8);

  const DEVMODEA wrongDepth = Request(800, 600, 32);
  EXPECT_EQ(backend_->ChangeMode(&wrongDepth, 0), platform::DISP_CHANGE_BADMODE);
  const DEVMODEA eightBit = Request(800, 600, 8);
  EXPECT_EQ(backend_->ChangeMode(&eightBit, 0), platform::DISP_CHANGE_SUCCESSFUL);
  EXPECT_EQ(QueryScreenMode(server_->DisplayName()), (ScreenMode{800, 600, 53, 8}));
}

TEST_F(X11DisplayTest, ServerGoneMakesEveryCallFailWithoutEndingTheProcess) {
  ASSERT_EQ(Enumerate(*backend_).size(), kThreeModes.size());
  server_->Kill();
  const DEVMODEA request = Request(800, 600, 32);
  EXPECT_EQ(backend_->ChangeMode(&request, 0), platform::DISP_CHANGE_FAILED);
  EXPECT_EQ(backend_->DeviceCaps(platform::HORZRES), 0);
  EXPECT_EQ(backend_->DeviceCaps(platform::BITSPIXEL), 0);
  DEVMODEA mode;
  EXPECT_FALSE(backend_->EnumMode(0, mode));
  backend_.reset();  // closing a broken connection must not end the process either
}

TEST(X11DisplayOpen, DisplayThatDoesNotExistGivesNull) {
  const char* name = ":4093";
  struct stat info;
  ASSERT_NE(stat("/tmp/.X11-unix/X4093", &info), 0) << "a server runs on " << name;
  EXPECT_EQ(platform::OpenX11WindowsShape(name), nullptr);
}

// Xvfb sets no primary output: the display is its one connected output, whose mode has no timings.
TEST(X11DisplayXvfb, UsesTheConnectedOutputWhenNoneIsPrimary) {
  std::string why;
  auto server = XServer::StartXvfb(800, 600, 24, &why);
  if (!server) GTEST_SKIP() << "cannot start Xvfb: " << why;
  auto backend = platform::OpenX11WindowsShape(server->DisplayName().c_str());
  ASSERT_NE(backend, nullptr);
  ASSERT_EQ(QueryModeList(server->DisplayName()), (std::vector<ModeSpec>{{800, 600, 0}}));
  EXPECT_EQ(Specs(Enumerate(*backend)), QueryModeList(server->DisplayName()));
  EXPECT_EQ(Caps(*backend), (ScreenMode{800, 600, 0, 32}));
  const DEVMODEA same = Request(800, 600, 32);
  EXPECT_EQ(backend->ChangeMode(&same, 0), platform::DISP_CHANGE_SUCCESSFUL);
  const DEVMODEA other = Request(640, 480, 32);
  EXPECT_EQ(backend->ChangeMode(&other, 0), platform::DISP_CHANGE_BADMODE);
  EXPECT_EQ(QueryScreenMode(server->DisplayName()), (ScreenMode{800, 600, 0, 32}));
}

TEST(X11DisplayNoRandr, ReportsTheScreenListsNothingAndRefusesChanges) {
  std::string why;
  auto server = XServer::StartXvfbWith(800, 600, 24, {"-extension", "RANDR"}, &why);
  if (!server) GTEST_SKIP() << "cannot start Xvfb: " << why;
  auto backend = platform::OpenX11WindowsShape(server->DisplayName().c_str());
  ASSERT_NE(backend, nullptr);
  EXPECT_EQ(Caps(*backend), (ScreenMode{800, 600, 0, 32}));
  EXPECT_TRUE(Enumerate(*backend).empty());
  const DEVMODEA request = Request(800, 600, 32);
  EXPECT_EQ(backend->ChangeMode(&request, 0), platform::DISP_CHANGE_FAILED);
}

// On the x11 platform the display and the window services share one connection, whose
// events the window services pump: a switch another client makes meanwhile must still
// reach the display, which keeps its reading until it hears of one.
TEST_F(X11DisplayTest, ASwitchByAnotherClientWhileTheWindowServicesPumpIsStillSeen) {
  std::string why;
  const auto x11 = platform::OpenX11Platform(server_->DisplayName().c_str(), why);
  ASSERT_NE(x11, nullptr) << why;
  platform::WindowsShapedDisplay& display = x11->Shape();
  DEVMODEA first;
  ASSERT_TRUE(display.EnumMode(0, first));
  ASSERT_EQ(Caps(display), (ScreenMode{1024, 768, 0, 32}));
  const auto windows = x11->OpenWindows(&why);
  ASSERT_NE(windows, nullptr) << why;

  ASSERT_TRUE(Xrandr({"--output", first.dmDeviceName, "--mode", "640x480_43"}));
  // The server sends a client its events in order: once the pump has passed the mapping of
  // a window made after the switch, it has passed the switch's events too.
  platform::WindowParams params;
  params.bounds = {0, 0, 50, 50};
  const platform::WindowId id = windows->CreateWindow(params, &why);
  ASSERT_NE(id, 0u) << why;
  ASSERT_TRUE(windows->ShowWindow(id, platform::ShowMode::Normal));
  platform::WindowEvent event;
  bool mapped = false;
  while (!mapped && windows->NextEvent(event, true)) mapped = event.type == platform::EventType::Mapped && event.window == id;
  ASSERT_TRUE(mapped);
  EXPECT_EQ(Caps(display), (ScreenMode{640, 480, 0, 32}));
}

// The display backend and the window system on one server: whichever closes first, the other
// still survives its server going away (the test process living on is the check).
TEST(X11DisplayBesideWindows, EachSurvivesTheServerGoingAfterTheOtherCloses) {
  for (const bool windowsCloseFirst : {true, false}) {
    SCOPED_TRACE(windowsCloseFirst ? "window system closed first" : "display backend closed first");
    std::string why;
    auto server = XServer::StartXvfb(800, 600, 24, &why);
    if (!server) GTEST_SKIP() << "cannot start Xvfb: " << why;
    auto windows = platform::OpenX11WindowSystem(server->DisplayName().c_str(), &why);
    ASSERT_TRUE(windows) << why;
    auto backend = platform::OpenX11WindowsShape(server->DisplayName().c_str());
    ASSERT_NE(backend, nullptr);
    ASSERT_EQ(backend->DeviceCaps(platform::HORZRES), 800);
    platform::WindowParams params;
    params.bounds = {0, 0, 50, 50};
    ASSERT_NE(windows->CreateWindow(params, &why), 0u) << why;

    if (windowsCloseFirst) {
      windows.reset();
    } else {
      backend.reset();
    }
    server->Kill();

    if (backend) {
      const DEVMODEA request = Request(800, 600, 32);
      EXPECT_EQ(backend->ChangeMode(&request, 0), platform::DISP_CHANGE_FAILED);
      EXPECT_EQ(backend->DeviceCaps(platform::HORZRES), 0);
      DEVMODEA mode;
      EXPECT_FALSE(backend->EnumMode(0, mode));
      backend.reset();
    }
    if (windows) {
      platform::WindowEvent event;
      while (windows->NextEvent(event, true)) {
      }
      EXPECT_TRUE(windows->Lost());
      EXPECT_EQ(windows->CreateWindow(params, &why), 0u);
      windows.reset();
    }
  }
}

}  // namespace

// Rotation cannot be made on these servers (the dummy driver and Xvfb offer only the
// normal one), so the sideways swap is checked on hand-made values here, and on a
// rewritten reply above; the refresh readings
// are checked here by hand too, and on the dummy driver's interlaced and doublescan modes above.
TEST(X11ModeFacts, RefreshCountsFieldsAndSidewaysRotationsSwapTheSize) {
  struct Case {
    unsigned long dotClock;
    unsigned int hTotal, vTotal;
    XRRModeFlags flags;
    std::uint32_t hertz;
  };
  const Case cases[] = {
      {65000000, 1344, 806, 0, 60},                    // 1024x768 at 60.004
      {44900000, 1264, 817, RR_Interlace, 87},         // 1024x768 interlaced: two fields a frame
      {12587500, 400, 262, RR_DoubleScan, 60},         // 320x240 doublescan: each line twice
      {25175000, 800, 525, RR_Interlace | RR_DoubleScan, 60},
      {25175000, 0, 525, 0, 0},                        // a broken description reads as 0
  };
  for (const Case& c : cases) {
    XRRModeInfo mode{};
    mode.dotClock = c.dotClock;
    mode.hTotal = c.hTotal;
    mode.vTotal = c.vTotal;
    mode.modeFlags = c.flags;
    EXPECT_EQ(platform::x11::ModeRefresh(mode), c.hertz) << c.dotClock << " " << c.flags;
  }
  EXPECT_FALSE(platform::x11::IsSideways(RR_Rotate_0));
  EXPECT_TRUE(platform::x11::IsSideways(RR_Rotate_90));
  EXPECT_FALSE(platform::x11::IsSideways(RR_Rotate_180 | RR_Reflect_X));
  EXPECT_TRUE(platform::x11::IsSideways(RR_Rotate_270 | RR_Reflect_Y));
}

namespace {

// A custom mode is made from its CVT timing, added to the output, switched to, and stays
// listed for other X tools, named by the refresh it has; made again, it is the same mode.
// Its picture is the size asked for, also where the width is off the 8-pixel cell.
TEST_F(X11DisplayTest, ACustomModeIsMadeFromItsCvtTimingSwitchedToAndStaysListed) {
  auto display = platform::OpenX11Display(server_->DisplayName().c_str());
  ASSERT_NE(display, nullptr);
  EXPECT_TRUE(display->Capabilities().customModes);
  struct Case {
    int width, height;
    std::uint32_t refreshMilliHz;
    int shownRefresh;  // whole hertz, as the server lists it
  };
  const Case cases[] = {
      {800, 500, 0, 60}, {960, 540, 59940, 60}, {800, 500, 0, 60}, {640, 400, 50000, 50}, {1366, 768, 0, 60}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const platform::SwitchResult result = display->SwitchCustom(c.width, c.height, c.refreshMilliHz);
    ASSERT_EQ(result.kind, platform::SwitchKind::Done) << result.reason;
    const ScreenMode shown = testsupport::QueryScreenMode(server_->DisplayName());
    EXPECT_EQ(shown.width, c.width);
    EXPECT_EQ(shown.height, c.height);
    EXPECT_NEAR(shown.refresh, c.shownRefresh, 1);
    EXPECT_EQ(QueryScreenSize(server_->DisplayName()), (ScreenSize{c.width, c.height}));
    ASSERT_TRUE(display->Current());
    EXPECT_EQ(display->Current()->width, c.width);
    const OutputModes modes = QueryOutputModes(server_->DisplayName());
    char named[64];
    std::snprintf(named, sizeof named, "%dx%d_%.2f", c.width, c.height, modes.shownRefresh);
    EXPECT_TRUE(modes.shown == named || modes.shown == std::string(named) + "R") << modes.shown << " shows "
                                                                                 << modes.shownRefresh << " Hz";
  }
  const std::vector<ModeSpec> listed = testsupport::QueryModeList(server_->DisplayName());
  const auto count = [&](int w, int h) {
    return std::count_if(listed.begin(), listed.end(), [&](const ModeSpec& m) { return m.width == w && m.height == h; });
  };
  EXPECT_EQ(count(800, 500), 1);
  EXPECT_EQ(count(960, 540), 1);
  EXPECT_EQ(count(640, 400), 1);
  EXPECT_EQ(count(1366, 768), 1);
  EXPECT_EQ(display->SwitchCustom(0, 500, 0).kind, platform::SwitchKind::BadMode);
}

// A mode another client made under the name a custom mode would have, with other timings,
// is not taken for it: switching to it would show a refresh the name does not promise.
TEST_F(X11DisplayTest, ACustomModeWhoseNameIsTakenByOtherTimingsIsRefused) {
  auto display = platform::OpenX11Display(server_->DisplayName().c_str());
  ASSERT_NE(display, nullptr);
  ASSERT_EQ(display->SwitchCustom(800, 500, 0).kind, platform::SwitchKind::Done);
  const std::string name = QueryOutputModes(server_->DisplayName()).shown;
  ASSERT_FALSE(name.empty());
  // The same name, for a mode that runs at 50 Hz.
  ASSERT_TRUE(Xrandr({"--output", "DUMMY0", "--mode", "1024x768_47"}));
  ASSERT_TRUE(Xrandr({"--delmode", "DUMMY0", name}));
  ASSERT_TRUE(Xrandr({"--rmmode", name}));
  ASSERT_TRUE(Xrandr({"--newmode", name, "24.75", "800", "824", "904", "960", "500", "503", "509", "515"}));
  ASSERT_TRUE(Xrandr({"--addmode", "DUMMY0", name}));
  const platform::SwitchResult result = display->SwitchCustom(800, 500, 0);
  EXPECT_EQ(result.kind, platform::SwitchKind::Refused);
  EXPECT_EQ(result.reason, "x11: the server has a mode named " + name + " with other timings");
  EXPECT_EQ(QueryOutputModes(server_->DisplayName()).shown, "1024x768_47");
}

// A custom mode whose timing cannot give the refresh asked is refused before the server
// hears of it: a clock that rounds to 0, a rate far off, syncs that do not fit, a clock
// too fast for RandR's 32 bits of hertz.
TEST_F(X11DisplayTest, ACustomModeThatCannotShowTheRefreshAskedIsRefusedUntried) {
  auto display = platform::OpenX11Display(server_->DisplayName().c_str());
  ASSERT_NE(display, nullptr);
  const std::vector<ModeSpec> listedBefore = QueryModeList(server_->DisplayName());
  const ScreenMode shownBefore = QueryScreenMode(server_->DisplayName());
  struct Case {
    int width, height;
    std::uint32_t refreshMilliHz;
    const char* reason;
  };
  const Case cases[] = {
      {8, 8, 60000, "x11: no CVT timing shows 8x8 at 60.000 Hz (its dot clock would be 0)"},
      {800, 600, 1, "x11: no CVT timing shows 800x600 at 0.001 Hz (its dot clock would be 0)"},
      {800, 600, 1000, "x11: no CVT timing shows 800x600 at 1.000 Hz (it would run at 0.826 Hz)"},
      {160, 120, 0, "x11: no CVT timing shows 160x120 at 60.000 Hz (it would run at 50.080 Hz)"},
      {64, 48, 60000, "x11: no CVT timing shows 64x48 at 60.000 Hz (it would run at 53.879 Hz)"},
      {32767, 32767, 0, "x11: 32767x32767 at 60.000 Hz needs a dot clock or totals past what RandR carries"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    const platform::SwitchResult result = display->SwitchCustom(c.width, c.height, c.refreshMilliHz);
    EXPECT_EQ(result.kind, platform::SwitchKind::BadMode);
    EXPECT_EQ(result.reason, c.reason);
  }
  EXPECT_EQ(QueryModeList(server_->DisplayName()), listedBefore);
  EXPECT_EQ(QueryScreenMode(server_->DisplayName()), shownBefore);
}

}  // namespace

namespace {

using Change = platform::DisplaySystem::Change;

// The wait for changes on the dummy Xorg: another client's change is told, our own switch
// and a timeout with nothing changing are quiet, and a server gone is lost.
TEST_F(X11DisplayTest, WaitForChangeTellsOfAnotherClientsChangesAndOfNothingElse) {
  const auto display = platform::OpenX11Display(server_->DisplayName().c_str());
  ASSERT_NE(display, nullptr);
  EXPECT_EQ(display->WaitForChange(0), Change::Quiet);  // listening from here on
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(display->WaitForChange(50), Change::Quiet);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));

  // A change made while nobody waits is told by the next wait, however the reading took it in.
  ASSERT_TRUE(Xrandr({"--addmode", "DUMMY1", "800x600_53"}));
  ASSERT_FALSE(display->Outputs().empty());
  EXPECT_EQ(display->WaitForChange(0), Change::Changed);
  while (display->WaitForChange(0) == Change::Changed) {
  }
  // One made while it waits ends the wait (the limit is only there to fail, not to pass).
  std::atomic<bool> ran{false};
  std::thread other([&] { ran = Xrandr({"--output", "DUMMY1", "--mode", "800x600_53", "--right-of", "DUMMY0"}); });
  EXPECT_EQ(display->WaitForChange(120000), Change::Changed);
  other.join();
  ASSERT_TRUE(ran);
  EXPECT_EQ(QueryOutputMode(server_->DisplayName(), "DUMMY1"), (ScreenMode{800, 600, 53, 32}));
  while (display->WaitForChange(0) == Change::Changed) {
  }

  // Our own switch is no news.
  std::string why;
  ASSERT_TRUE(display->SelectOutput("DUMMY0", why)) << why;
  std::vector<platform::DisplayMode> modes = display->Modes();
  ASSERT_EQ(modes.size(), kThreeModes.size());
  ASSERT_EQ(display->Switch(modes[1]).kind, platform::SwitchKind::Done);
  EXPECT_EQ(display->WaitForChange(0), Change::Quiet);

  server_->Kill();
  EXPECT_EQ(display->WaitForChange(-1), Change::Lost);
  EXPECT_TRUE(display->Lost());
}

// A wait longer than the connection's timeout, right after opening (which leaves requests
// unanswered), is no server that stopped answering: nothing is owed while it waits.
TEST_F(X11DisplayTest, AWaitForChangeLongerThanTheConnectionsTimeoutStaysConnected) {
  const testsupport::ScopedEnvironmentVariable timeout("KORVANE_CONNECT_TIMEOUT", "0.2");
  const auto display = platform::OpenX11Display(server_->DisplayName().c_str());
  ASSERT_NE(display, nullptr);
  EXPECT_EQ(display->WaitForChange(1000), Change::Quiet);
  EXPECT_FALSE(display->Lost());
  EXPECT_FALSE(display->Outputs().empty());
}

// A stop signal held for watching ends a wait with no limit at once, in a process of its
// own (the signals stay held for the rest of a process's life).
TEST_F(X11DisplayTest, WaitForChangeEndsStoppedWhenAStopSignalComes) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    alarm(120);  // a wait that never ends fails the test instead of holding it
    platform::HoldSignalsForWatching();
    const auto display = platform::OpenX11Display(server_->DisplayName().c_str());
    if (!display) _exit(10);
    if (display->WaitForChange(0) != Change::Quiet) _exit(11);
    if (write(ready[1], "r", 1) != 1) _exit(12);
    const Change change = display->WaitForChange(-1);
    _exit(change == Change::Stopped && platform::StopRequested() ? 0 : 13);
  }
  close(ready[1]);
  char note = 0;
  ASSERT_EQ(read(ready[0], &note, 1), 1);
  close(ready[0]);
  kill(child, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
