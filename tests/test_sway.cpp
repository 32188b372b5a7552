// korvane-mode on a real wlroots compositor: headless sway, its own IPC as the witness.
// Headless heads list no modes, so what can be shown here is custom modes and the
// refusal under Xwayland.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "sway_session.h"

namespace {

class SwayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    sway_ = testsupport::SwaySession::Start(why);
    if (!sway_) GTEST_SKIP() << "cannot start sway: " << why;
    ASSERT_EQ(sway_->Witness(), "1024x768@60000") << sway_->LogTail();
  }
  testsupport::ProgramRun Mode(const std::vector<std::string>& args, bool wayland = true) {
    return sway_->RunAsUser(KORVANE_MODE_PATH, args, wayland);
  }
  std::unique_ptr<testsupport::SwaySession> sway_;
};

TEST_F(SwayTest, InfoNamesWaylandAndTheOutputManagement) {
  const auto r = Mode({"info"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("platform: wayland on wayland-"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("zwlr_output_manager_v1"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\ncustom modes: yes\n"), std::string::npos) << r.out;
}

// sway 1.7 then reports the head disabled with one 0x0 mode; its succeeded is taken, and
// its own IPC shows the mode.
TEST_F(SwayTest, CustomModesApplyAsSwaySeesThem) {
  struct Case {
    const char* arg;
    const char* out;
    const char* witness;
  };
  const Case cases[] = {
      {"800x600", "800x600 32 b\t60.00\n", "800x600@60000"},
      {"1280x720@59.94", "1280x720 32 b\t59.94\n", "1280x720@59940"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    const auto r = Mode({"set", "--custom", c.arg});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(sway_->Witness(), c.witness);
  }
}

// A second output, placed, turned and scaled: a switch of either keeps the other as it
// is, also while the first shows a custom mode that sway 1.7 describes as disabled.
TEST_F(SwayTest, ASwitchOfOneOutputKeepsTheOtherAsItIs) {
  ASSERT_EQ(sway_->Command({"create_output"}).status, 0);
  auto r = sway_->Command({"output", "HEADLESS-2", "mode", "--custom", "640x480@60Hz", "pos", "1024", "100",
                           "transform", "90", "scale", "2"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string second = sway_->Placement("HEADLESS-2");
  ASSERT_EQ(second, "640x480@60000 at 1024,100 turned 90 scale 2") << sway_->LogTail();
  const std::string first = sway_->Placement("HEADLESS-1");
  r = Mode({"set", "--custom", "800x600", "--output", "HEADLESS-1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(sway_->Placement("HEADLESS-1"), "800x600@60000" + first.substr(first.find(" at ")));
  EXPECT_EQ(sway_->Placement("HEADLESS-2"), second);
  r = Mode({"set", "--custom", "1024x768", "--output", "HEADLESS-2"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(sway_->Placement("HEADLESS-2"), "1024x768@60000 at 1024,100 turned 90 scale 2");
  EXPECT_EQ(sway_->Placement("HEADLESS-1"), "800x600@60000" + first.substr(first.find(" at ")));
}

TEST_F(SwayTest, UnderXwaylandASwitchIsRefusedAndSaysWhatToDo) {
  if (sway_->XwaylandDisplay().empty()) GTEST_SKIP() << "sway gave no Xwayland display: " << sway_->LogTail();
  auto r = Mode({"info"}, false);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(", Xwayland (modes emulated for this program alone)\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nemulated for this program: yes\n"), std::string::npos) << r.out;
  r = Mode({"set", "800x600 32 b"}, false);
  EXPECT_EQ(r.status, 3);  // this system cannot do it at all
  EXPECT_NE(r.err.find("x11: this X server is Xwayland: a mode switch here would change nothing outside this program; "
                       "run in the Wayland session (WAYLAND_DISPLAY) to switch the compositor's output\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(sway_->Witness(), "1024x768@60000");
}

}  // namespace
