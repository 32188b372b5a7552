// The gnome backend on a real Mutter 43, headless, with one virtual monitor of 1024x768:
// reading its one mode with the exact refresh, the switch and the verify Mutter takes,
// and the refusal of a mode it does not have. One Mutter for the whole binary; every test
// skips with the reason where it cannot start.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "display_config_bus.h"
#include "gnome_platform.h"
#include "headless_mutter.h"
#include "platform/display_system.h"

namespace {

using platform::DisplayMode;
using platform::SwitchKind;

class GnomeOnMutterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Mutter is slow to answer its first calls while it starts.
    timeout_ = std::make_unique<testsupport::ScopedEnvironmentVariable>("KORVANE_CONNECT_TIMEOUT", "30");
    mutter_ = testsupport::HeadlessMutter::Start("1024x768", &whyNot_);
  }
  static void TearDownTestSuite() {
    mutter_.reset();
    timeout_.reset();
  }
  void SetUp() override {
    if (!mutter_) GTEST_SKIP() << "headless Mutter cannot start here: " << whyNot_;
    std::string why;
    display_ = platform::OpenGnomeDisplay(mutter_->BusAddress(), why);
    ASSERT_TRUE(display_) << why << "\nMutter's output: " << mutter_->Output();
  }

  static std::unique_ptr<testsupport::HeadlessMutter> mutter_;
  static std::unique_ptr<testsupport::ScopedEnvironmentVariable> timeout_;
  static std::string whyNot_;
  std::shared_ptr<platform::DisplaySystem> display_;
};

std::unique_ptr<testsupport::HeadlessMutter> GnomeOnMutterTest::mutter_;
std::unique_ptr<testsupport::ScopedEnvironmentVariable> GnomeOnMutterTest::timeout_;
std::string GnomeOnMutterTest::whyNot_;

TEST_F(GnomeOnMutterTest, ReadsTheVirtualMonitorAndItsOneModeAtTheExactRefresh) {
  const std::vector<DisplayMode> modes = display_->Modes();
  ASSERT_EQ(modes.size(), 1u);
  EXPECT_EQ(modes[0].width, 1024);
  EXPECT_EQ(modes[0].height, 768);
  EXPECT_EQ(modes[0].refreshMilliHz, 60000u);  // Mutter's 60.000, as it gives it
  EXPECT_EQ(modes[0].bitsPerPixel, 32);
  EXPECT_TRUE(modes[0].preferred);
  const std::optional<DisplayMode> current = display_->Current();
  ASSERT_TRUE(current);
  EXPECT_EQ(current->output, "Meta-0");
  EXPECT_EQ(display_->ScreenSize().width, 1024);
  const std::vector<platform::OutputInfo> outputs = display_->Outputs();
  ASSERT_EQ(outputs.size(), 1u);
  EXPECT_EQ(outputs[0].name, "Meta-0");
  EXPECT_EQ(outputs[0].make, "MetaVendor");
  EXPECT_EQ(outputs[0].model, "MetaVirtualMonitor");
  EXPECT_TRUE(outputs[0].primary);
  EXPECT_TRUE(outputs[0].enabled);
}

TEST_F(GnomeOnMutterTest, MutterTakesItsOwnModeAndVerifiesItWithoutApplying) {
  const std::vector<DisplayMode> modes = display_->Modes();
  ASSERT_FALSE(modes.empty());
  platform::SwitchResult result = display_->Test(modes[0]);
  EXPECT_TRUE(result.Done()) << result.reason;
  result = display_->Switch(modes[0]);
  EXPECT_TRUE(result.Done()) << result.reason;
  EXPECT_EQ(display_->Current()->width, 1024);
}

TEST_F(GnomeOnMutterTest, AModeMutterDoesNotHaveIsRefused) {
  DisplayMode unlisted;
  unlisted.width = 800;
  unlisted.height = 600;
  const platform::SwitchResult result = display_->Switch(unlisted);
  EXPECT_EQ(result.kind, SwitchKind::BadMode) << result.reason;
  // Mutter's own refusal, asked straight: its error comes back as it said it.
  std::string why;
  auto bus = platform::gnome::DisplayConfigBus::Connect(mutter_->BusAddress(), 30, why);
  ASSERT_TRUE(bus) << why;
  platform::gnome::State state;
  ASSERT_TRUE(bus->GetCurrentState(state).Answered());
  platform::gnome::MonitorsConfig config;
  config.logicalMonitors.push_back({0, 0, 1, 0, true, {{"Meta-0", "800x600@60.000"}}});
  for (const std::uint32_t method : {platform::gnome::kMethodVerify, platform::gnome::kMethodTemporary}) {
    SCOPED_TRACE(method);
    const platform::gnome::CallResult refused = bus->ApplyMonitorsConfig(state.serial, method, config);
    EXPECT_EQ(refused.kind, platform::gnome::CallResult::Kind::Error);
    EXPECT_EQ(refused.message, "Invalid mode '800x600@60.000' specified");
  }
  EXPECT_EQ(display_->Current()->width, 1024);
}

// What a user sees: korvane-mode names gnome and lists the virtual monitor's mode.
TEST_F(GnomeOnMutterTest, KorvaneModeNamesGnomeAndListsTheMode) {
  const testsupport::ScopedEnvironmentVariable bus("DBUS_SESSION_BUS_ADDRESS", mutter_->BusAddress());
  testsupport::ProgramRun r = testsupport::RunProgramOnDisplay({KORVANE_MODE_PATH, "info"}, std::nullopt);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("platform: gnome: Mutter's DisplayConfig on the session bus, monitor Meta-0\n", 0), 0u)
      << r.out;
  r = testsupport::RunProgramOnDisplay({KORVANE_MODE_PATH, "list"}, std::nullopt);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "1024x768 32 b\t60.00\t*+\n");
}

}  // namespace
