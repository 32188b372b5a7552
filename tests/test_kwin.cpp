// The kde backend and korvane-mode on a real KWin (kwin_wayland --virtual), started once
// for the binary with two virtual outputs: the mode each lists, read and switched to, and
// a whole layout of both, read back by another client.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "child_process.h"
#include "kwin_session.h"
#include "platform/display_system.h"
#include "platform/layout_policy.h"
#include "wayland/wayland_platform.h"

namespace {

using platform::SwitchKind;

class KwinTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { kwin_ = testsupport::KwinSession::Start(why_).release(); }
  static void TearDownTestSuite() {
    delete kwin_;
    kwin_ = nullptr;
  }
  void SetUp() override {
    if (kwin_ == nullptr) GTEST_SKIP() << "cannot start KWin: " << why_;
  }
  testsupport::ProgramRun Mode(const std::vector<std::string>& args) {
    return kwin_->RunAsUser(KORVANE_MODE_PATH, args);
  }
  // The kde backend in this process, on KWin's socket: each a client of its own.
  std::shared_ptr<platform::DisplaySystem> Open() {
    unsetenv("WAYLAND_SOCKET");
    const testsupport::ScopedEnvironmentVariable socket("WAYLAND_DISPLAY", kwin_->SocketPath());
    std::string why;
    auto display = platform::OpenWaylandDisplay(why);
    EXPECT_TRUE(display) << why << "\n" << kwin_->Output();
    return display;
  }
  // Every output as another client reads it now, one line each.
  std::string Witness() {
    auto display = Open();
    if (!display) return "no display";
    std::string text;
    for (const platform::OutputInfo& output : display->ReadConfiguration().outputs)
      text += platform::DescribeLayout(output) + "\n";
    return text;
  }

  static testsupport::KwinSession* kwin_;
  static std::string why_;
};

testsupport::KwinSession* KwinTest::kwin_ = nullptr;
std::string KwinTest::why_;

TEST_F(KwinTest, InfoNamesKdeAndListShowsTheVirtualOutputsMode) {
  auto r = Mode({"info"});
  EXPECT_EQ(r.status, 0) << r.err;
  // rfind with position 0 can match only at the start, so this is a prefix check that leaves the
  // version number open.
  EXPECT_EQ(r.out.rfind("platform: kde on wayland-kde, kde_output_management_v2 version ", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("\ncustom modes: no\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\ntests modes: no\n"), std::string::npos) << r.out;
  r = Mode({"list"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("1024x768 32 b\t"), std::string::npos) << r.out;
}

TEST_F(KwinTest, TheBackendReadsTheOutputAndSwitchesToItsListedMode) {
  // libwayland prefers WAYLAND_SOCKET to WAYLAND_DISPLAY, so an inherited value would bypass the
  // socket set below.
  unsetenv("WAYLAND_SOCKET");
  const testsupport::ScopedEnvironmentVariable socket("WAYLAND_DISPLAY", kwin_->SocketPath());
  std::string why;
  auto display = platform::OpenWaylandDisplay(why);
  ASSERT_TRUE(display) << why << "\n" << kwin_->Output();
  EXPECT_EQ(display->Name(), std::string("kde"));
  const auto outputs = display->Outputs();
  ASSERT_FALSE(outputs.empty());
  EXPECT_TRUE(outputs[0].enabled);
  const auto current = display->Current();
  ASSERT_TRUE(current);
  EXPECT_EQ(current->width, 1024);
  EXPECT_EQ(current->height, 768);
  EXPECT_GT(current->refreshMilliHz, 0u);
  const auto modes = display->Modes();
  ASSERT_FALSE(modes.empty());
  // Asks for the mode already in use, so success leaves the shared session at 1024x768 for other
  // tests.
  const auto result = display->Switch(*current);
  EXPECT_EQ(result.kind, SwitchKind::Done) << result.reason;
  // The copy starts with the current mode's native value; clearing it keeps 1234x768 from being
  // paired with data that belongs to 1024x768.
  platform::DisplayMode unknown = *current;
  unknown.width = 1234;
  unknown.native.reset();
  EXPECT_EQ(display->Switch(unknown).kind, SwitchKind::BadMode);
  // Agrees with the "custom modes: no" line that the info test expects.
  EXPECT_EQ(display->SwitchCustom(800, 600, 60000).kind, SwitchKind::NotSupported);
}

// Both outputs in one configuration: the second below the first, scaled and turned, and
// primary; then off and on again where it was.
TEST_F(KwinTest, AWholeLayoutOfBothOutputsIsAppliedAndReadBackByAnotherClient) {
  auto display = Open();
  ASSERT_TRUE(display);
  const platform::LayoutCapabilities can = display->Layout();
  EXPECT_TRUE(can.positions && can.scale && can.rotation && can.onOff && can.primary && can.logicalPlaces);
  EXPECT_FALSE(can.tests || can.mirror);
  const platform::Configuration start = display->ReadConfiguration();
  ASSERT_EQ(start.outputs.size(), 2u) << Witness();
  EXPECT_EQ(Witness(),
            "Virtual-0 1024x768 32 bpp @ 60.00 Hz at 0,0 scale 1 normal primary\n"
            "Virtual-1 1024x768 32 bpp @ 60.00 Hz at 1024,0 scale 1 normal\n");
  platform::Configuration wanted = start;
  platform::OutputInfo& first = wanted.outputs[0];
  platform::OutputInfo& second = wanted.outputs[1];
  second.scale = 2;
  second.transform = platform::Transform::Rotate180;
  platform::PlaceBeside(second, first, platform::Side::Below, can.logicalPlaces);
  first.primary = false;
  second.primary = true;
  auto result = platform::ApplyLayout(*display, start, wanted, platform::ApplyHow::Apply);
  EXPECT_EQ(result.kind, SwitchKind::Done) << result.reason << "\n" << kwin_->Output();
  EXPECT_EQ(Witness(),
            "Virtual-0 1024x768 32 bpp @ 60.00 Hz at 0,0 scale 1 normal\n"
            "Virtual-1 1024x768 32 bpp @ 60.00 Hz at 0,768 scale 2 180 primary\n");

  platform::Configuration off = display->ReadConfiguration();
  off.outputs[1].enabled = false;
  result = platform::ApplyLayout(*display, display->ReadConfiguration(), off, platform::ApplyHow::Apply);
  EXPECT_EQ(result.kind, SwitchKind::Done) << result.reason;
  // KWin keeps its order: the primary turned off leaves no output on primary.
  EXPECT_EQ(Witness(), "Virtual-0 1024x768 32 bpp @ 60.00 Hz at 0,0 scale 1 normal\nVirtual-1 off\n");

  // Back as it was at the start, in one configuration.
  result = platform::ApplyLayout(*display, display->ReadConfiguration(), start, platform::ApplyHow::Apply);
  EXPECT_EQ(result.kind, SwitchKind::Done) << result.reason;
  EXPECT_EQ(Witness(),
            "Virtual-0 1024x768 32 bpp @ 60.00 Hz at 0,0 scale 1 normal primary\n"
            "Virtual-1 1024x768 32 bpp @ 60.00 Hz at 1024,0 scale 1 normal\n");
}

}  // namespace
