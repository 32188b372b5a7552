// TZrResolution on a real Xorg server (dummy driver) and, as the reference, on the
// scripted display with the same modes; the server's state is read back from a separate
// client.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Resolutions.h"
#include "child_process.h"
#include "platform/platform.h"
#include "platform/scripted_display.h"
#include "xorg_server.h"

namespace {

using platform::DEVMODEA;
using platform::MakeDevMode;
using platform::ScriptedDisplay;
using Resolutions::ModeCount;
using Resolutions::ModeTable;
using Resolutions::TZrResolution;

// One suite on both backends: the scripted display and a real Xorg server (dummy driver)
// with the same three modes, whose state is read back from a separate client.

enum class Backend { Scripted, Xorg };

// Forwards to a platform's display and counts the switches that reach it.
class CountingDisplay : public platform::DisplaySystem {
 public:
  // Holds the platform and not just its display, because the references returned by Display() are
  // used for as long as this object lives.
  explicit CountingDisplay(std::shared_ptr<platform::Platform> inner) : inner_(std::move(inner)) {}
  const char* Name() const override { return inner_->Display().Name(); }
  std::string Description() const override { return inner_->Display().Description(); }
  platform::DisplayCapabilities Capabilities() const override { return inner_->Display().Capabilities(); }
  Size ScreenSize() override { return inner_->Display().ScreenSize(); }
  int BitsPerPixel() override { return inner_->Display().BitsPerPixel(); }
  int Planes() override { return inner_->Display().Planes(); }
  std::optional<platform::DisplayMode> Current() override { return inner_->Display().Current(); }
  std::vector<platform::DisplayMode> Modes() override { return inner_->Display().Modes(); }
  platform::SwitchResult Switch(const platform::DisplayMode& mode) override {
    // Counted before forwarding, so a switch that the display refuses is counted too.
    ++changes;
    return inner_->Display().Switch(mode);
  }
  platform::SwitchResult Restore() override {
    // Restores share the counter with switches, so a zero count means that the display was asked
    // for neither.
    ++changes;
    return inner_->Display().Restore();
  }
  bool Lost() const override { return inner_->Display().Lost(); }
  std::string DisplayName() const override { return inner_->Display().DisplayName(); }
  int changes = 0;

 private:
  std::shared_ptr<platform::Platform> inner_;
};

// Exactly one of scripted_ and server_ is set once SetUp succeeds, and the helpers tell the
// backends apart by testing scripted_. The tests themselves do not branch, so both backends must
// meet the same expectations.
class ResolutionOnBackendTest : public ::testing::TestWithParam<Backend> {
 protected:
  // Listed in the order the server lists them: the starting mode, then by size descending.
  const std::vector<testsupport::ModeSpec> kModes = {{1024, 768, 47}, {800, 600, 53}, {640, 480, 43}};

  void SetUp() override {
    std::shared_ptr<platform::Platform> inner;
    if (GetParam() == Backend::Scripted) {
      scripted_ = std::make_shared<ScriptedDisplay>();
      scripted_->bitsPerPixel = 32;
      scripted_->width = kModes[0].width;
      scripted_->height = kModes[0].height;
      for (const auto& m : kModes)
        scripted_->modes.push_back(MakeDevMode(m.width, m.height, 32, m.refresh));
      inner = platform::ScriptedPlatform(scripted_);
    } else {
      std::string why;
      server_ = testsupport::XServer::StartDummy(kModes, 24, &why);
      // A server that cannot start skips the test, while one that runs but cannot be opened fails
      // it below. Skipping leaves SetUp at once with counting_ still null, which is harmless
      // because the test body does not run then.
      if (!server_) GTEST_SKIP() << "cannot start a dummy Xorg server: " << why;
      inner = platform::OpenX11Platform(server_->DisplayName().c_str(), why);
      ASSERT_NE(inner, nullptr) << why;
    }
    counting_ = std::make_shared<CountingDisplay>(inner);
    // Both backends are installed through the same wrapper, so the component reaches either one by
    // way of the counter. counting_ stays shared with the fixture so that tests can read the
    // count.
    platform::SetPlatform(platform::ScriptedPlatform(std::shared_ptr<platform::DisplaySystem>(counting_)));
  }
  void TearDown() override { platform::SetPlatform(nullptr); }

  // What the display shows, as another client sees it.
  testsupport::ScreenMode Screen() const {
    if (scripted_) return {scripted_->width, scripted_->height, 0, scripted_->bitsPerPixel};
    testsupport::ScreenMode mode = testsupport::QueryScreenMode(server_->DisplayName());
    // The rate is zeroed for both backends, so comparisons made through Screen() concern size and
    // depth only.
    mode.refresh = 0;
    return mode;
  }
  std::vector<testsupport::ModeSpec> DisplayList() const {
    // The scripted display was filled from kModes, so that list is its answer. The server is asked
    // afresh, which shows what it really lists.
    return scripted_ ? kModes : testsupport::QueryModeList(server_->DisplayName());
  }

  std::shared_ptr<ScriptedDisplay> scripted_;
  std::unique_ptr<testsupport::XServer> server_;
  // Declared after server_ and so destroyed before it, together with the platform it holds.
  std::shared_ptr<CountingDisplay> counting_;
};

TEST_P(ResolutionOnBackendTest, CapturesAndListsExactlyTheDisplaysModes) {
  TZrResolution component(nullptr);
  EXPECT_EQ(component.OriginalWidth(), 1024);
  EXPECT_EQ(component.OriginalHeight(), 768);
  EXPECT_EQ(component.OriginalBitsPerPixel(), 32);
  EXPECT_EQ(component.Mode(), "1024x768 32 b");
  const auto list = DisplayList();
  // The sizes are asserted before the loop, because it indexes list by ModeCount and would run
  // past the end if the counts differed.
  ASSERT_EQ(list.size(), kModes.size());
  ASSERT_EQ(ModeCount, static_cast<std::int32_t>(list.size()));
  ASSERT_EQ(component.ModeNames().Count(), ModeCount);
  for (int i = 0; i < ModeCount; ++i) {
    EXPECT_EQ(component.ModeNames()[i], Resolutions::ModeText(list[i].width, list[i].height, 32));
    EXPECT_EQ(ModeTable[i].dmDisplayFrequency, static_cast<platform::DWORD>(list[i].refresh));
  }
  EXPECT_EQ(component.CurrentDevMode().dmPelsWidth, 1024u);
  // Capturing and listing must only read: construction may not cause a switch.
  EXPECT_EQ(counting_->changes, 0);
}

TEST_P(ResolutionOnBackendTest, ChangeAndRestoreReallySwitchTheDisplay) {
  TZrResolution component(nullptr);
  ASSERT_TRUE(component.ChangeResolution(800, 600, 32)) << component.LastErrorCode();
  EXPECT_EQ(Screen(), (testsupport::ScreenMode{800, 600, 0, 32}));
  EXPECT_EQ(component.Mode(), "800x600 32 b");
  component.SetMode("640x480 32 b");
  // SetMode is given only the mode's text and its outcome is read from the error code, where 0
  // means that the switch succeeded.
  EXPECT_EQ(component.LastErrorCode(), 0);
  EXPECT_EQ(Screen(), (testsupport::ScreenMode{640, 480, 0, 32}));
  component.RestoreResolution();
  EXPECT_EQ(Screen(), (testsupport::ScreenMode{1024, 768, 0, 32}));
  EXPECT_EQ(component.Mode(), "1024x768 32 b");
  // Two changes and the way back, each passed on exactly once.
  EXPECT_EQ(counting_->changes, 3);
}

TEST_P(ResolutionOnBackendTest, LackingModeOrDepthFailsAsUnknownWithoutARequest) {
  // The first size is not listed at all. The other two ask for a listed size at the wrong depth:
  // the server is started with 24, yet its modes are listed at 32 bits, so 24 is unknown as well.
  const std::int32_t requests[][3] = {{1280, 1024, 32}, {800, 600, 16}, {800, 600, 24}};
  TZrResolution component(nullptr);
  for (const auto& r : requests) {
    SCOPED_TRACE(Resolutions::ModeText(r[0], r[1], r[2]));
    EXPECT_FALSE(component.ChangeResolution(r[0], r[1], r[2]));
    EXPECT_EQ(component.LastErrorText(), "Mode inconnu");
    EXPECT_EQ(component.LastErrorCode(), -2);
  }
  EXPECT_EQ(counting_->changes, 0);
  EXPECT_EQ(Screen(), (testsupport::ScreenMode{1024, 768, 0, 32}));
}

// A listed mode the server cannot give: a dummy driver with memory for 800 x 600 only is
// told of 1024 x 768 by another client, so the switch reaches the server and is refused.
TEST(ResolutionOnRefusingServer, RefusedSwitchFailsWithItsTextAndLeavesEverythingAsItWas) {
  std::string why;
  auto server = testsupport::XServer::StartDummy({{640, 480, 43}, {800, 600, 53}}, 24, &why, 0, 2000);
  if (!server) GTEST_SKIP() << "cannot start a dummy Xorg server: " << why;
  // The order matters: the mode has to be defined before it can be added to the output, and both
  // must be done before the component reads the mode list.
  for (const std::vector<std::string>& xrandr :
       {std::vector<std::string>{"xrandr", "--newmode", "1024x768_47", "50.91", "1024", "1048", "1184",
                                 "1344", "768", "771", "777", "806"},
        std::vector<std::string>{"xrandr", "--addmode", "DUMMY0", "1024x768_47"}}) {
    const auto run = testsupport::RunProgramOnDisplay(xrandr, server->DisplayName());
    ASSERT_EQ(run.status, 0) << run.err;
  }
  std::string whyNot;
  platform::SetPlatform(platform::OpenX11Platform(server->DisplayName().c_str(), whyNot));
  // Opening writes its reason into whyNot, so an empty text is the sign that the server was
  // reached. The assertion stops the test before a component is built on any other platform.
  ASSERT_EQ(whyNot, "");
  TZrResolution component(nullptr);
  // The server's own two modes and the added one, which proves that the table holds the mode about
  // to be refused.
  ASSERT_EQ(ModeCount, 3);

  EXPECT_FALSE(component.ChangeResolution(1024, 768, 32));
  EXPECT_EQ(component.LastErrorText(), "Echec du changement de r\xE9solution");
  // The code is -1 and not -2: the mode was found in the table, so the failure comes from the
  // switch and not from the lookup.
  EXPECT_EQ(component.LastErrorCode(), -1);
  EXPECT_EQ(component.Mode(), "640x480 32 b");
  // Unlike Screen(), this comparison includes the rate, so a refused switch that left the size
  // alone but changed the refresh would still be noticed.
  EXPECT_EQ(testsupport::QueryScreenMode(server->DisplayName()), (testsupport::ScreenMode{640, 480, 43, 32}));

  // The connection is still good: a mode that fits switches.
  EXPECT_TRUE(component.ChangeResolution(800, 600, 32));
  EXPECT_EQ(testsupport::QueryScreenMode(server->DisplayName()), (testsupport::ScreenMode{800, 600, 53, 32}));
  // There is no fixture here, so the platform is dropped by hand, before the local server object
  // goes out of scope.
  platform::SetPlatform(nullptr);
}

// The lambda gives each instance a readable suffix in place of an index. Such names must be unique
// and contain only characters the test framework accepts, so a further backend needs its own name
// here.
INSTANTIATE_TEST_SUITE_P(Backends, ResolutionOnBackendTest,
                         ::testing::Values(Backend::Scripted, Backend::Xorg),
                         [](const ::testing::TestParamInfo<Backend>& info) {
                           return info.param == Backend::Scripted ? std::string("Scripted")
                                                                  : std::string("Xorg");
                         });

}  // namespace
