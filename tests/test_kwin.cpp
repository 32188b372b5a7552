// The kde backend and korvane-mode on a real KWin (kwin_wayland --virtual), started once
// for the binary: its one virtual output and the mode it lists, read and switched to.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "child_process.h"
#include "kwin_session.h"
#include "platform/display_system.h"
#include "wayland/wayland_platform.h"

namespace {

using platform::SwitchKind;

class KwinTest : public ::testing::Test {
 protected:
  // Start returns an owning pointer, and release() hands it to the static kwin_, so
  // TearDownTestSuite has to delete it. On failure kwin_ is null and why_ supplies the skip
  // message.
  static void SetUpTestSuite() { kwin_ = testsupport::KwinSession::Start(why_).release(); }
  static void TearDownTestSuite() {
    delete kwin_;
    kwin_ = nullptr;
  }
  void SetUp() override {
    // Runs before each test body, and a skip here keeps the body from running, so Mode() and the
    // tests use kwin_ without a null check.
    if (kwin_ == nullptr) GTEST_SKIP() << "cannot start KWin: " << why_;
  }
  testsupport::ProgramRun Mode(const std::vector<std::string>& args) {
    return kwin_->RunAsUser(KORVANE_MODE_PATH, args);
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

}  // namespace
