// korvane-mode and the wayland backend on a real wlroots compositor: headless sway, its
// own IPC as the witness. Headless heads list no modes, so what can be shown here is
// custom modes, whole layouts of several outputs (added at run time) and the refusal
// under Xwayland. sway 1.7 describes every headless head as disabled, without its place,
// turn or scale: a fresh reading knows none of them, and a layout starts by giving each
// head a mode.
#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "child_process.h"
#include "platform/display_system.h"
#include "platform/layout_policy.h"
#include "sway_session.h"
#include "test_files.h"
#include "wayland/wayland_platform.h"

namespace {

using platform::ApplyHow;
using platform::Configuration;
using platform::SwitchKind;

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
  // The wayland backend in this process, on sway's socket.
  std::shared_ptr<platform::DisplaySystem> Open() {
    unsetenv("WAYLAND_SOCKET");
    const testsupport::ScopedEnvironmentVariable socket("WAYLAND_DISPLAY", sway_->SocketPath());
    std::string why;
    auto display = platform::OpenWaylandDisplay(why);
    EXPECT_TRUE(display) << why << "\n" << sway_->LogTail();
    return display;
  }
  // A second output, HEADLESS-2, added as a hotplug would.
  void AddOutput() {
    const auto r = sway_->Command({"create_output"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_NE(sway_->Placement("HEADLESS-2"), "no output HEADLESS-2") << sway_->LogTail();
  }
  static platform::OutputInfo& Named(Configuration& configuration, const std::string& name) {
    for (platform::OutputInfo& output : configuration.outputs)
      if (output.name == name) return output;
    throw std::runtime_error("no output " + name);
  }
  static platform::DisplayMode ByHand(int width, int height) {
    platform::DisplayMode mode;
    mode.width = width;
    mode.height = height;
    return mode;
  }
  std::unique_ptr<testsupport::SwaySession> sway_;
};

// Two outputs side by side, the second scaled and turned, in one configuration; a test of
// another layout that changes nothing. sway's IPC names a turn clockwise, the protocol
// (and KORVANE) counter-clockwise as wl_output does: a turn of 90 shows as "270" there.
// sway 1.7 cannot turn a headless output off ("Failed to commit output"): its refusal
// comes back as such, with nothing changed.
TEST_F(SwayTest, AWholeLayoutOfTwoOutputsAppliesAsSwayShowsIt) {
  AddOutput();
  auto display = Open();
  ASSERT_TRUE(display);
  const platform::LayoutCapabilities can = display->Layout();
  EXPECT_TRUE(can.positions && can.scale && can.rotation && can.reflection && can.onOff && can.tests);
  EXPECT_FALSE(can.primary || can.mirror);
  Configuration from = display->ReadConfiguration();
  ASSERT_EQ(from.outputs.size(), 2u);
  Configuration wanted = from;
  platform::OutputInfo& first = Named(wanted, "HEADLESS-1");
  platform::OutputInfo& second = Named(wanted, "HEADLESS-2");
  first.enabled = second.enabled = true;
  first.mode = ByHand(1024, 768);
  first.x = first.y = 0;
  second.mode = ByHand(800, 600);
  second.scale = 2;
  second.transform = platform::Transform::Rotate90;
  platform::PlaceBeside(second, first, platform::Side::RightOf, can.logicalPlaces);
  auto result = platform::ApplyLayout(*display, from, wanted, ApplyHow::Apply);
  ASSERT_EQ(result.kind, SwitchKind::Done) << result.reason;
  EXPECT_EQ(sway_->Placement("HEADLESS-1"), "1024x768@60000 at 0,0 turned normal scale 1");
  EXPECT_EQ(sway_->Placement("HEADLESS-2"), "800x600@60000 at 1024,0 turned 270 scale 2");

  from = display->ReadConfiguration();
  wanted = from;
  Named(wanted, "HEADLESS-2").y = 300;
  Named(wanted, "HEADLESS-1").scale = 1.5;
  result = platform::ApplyLayout(*display, from, wanted, ApplyHow::Test);
  EXPECT_EQ(result.kind, SwitchKind::Done) << result.reason;
  EXPECT_EQ(sway_->Placement("HEADLESS-1"), "1024x768@60000 at 0,0 turned normal scale 1");
  EXPECT_EQ(sway_->Placement("HEADLESS-2"), "800x600@60000 at 1024,0 turned 270 scale 2");

  wanted = from;
  Named(wanted, "HEADLESS-2").enabled = false;
  result = platform::ApplyLayout(*display, from, wanted, ApplyHow::Apply);
  EXPECT_EQ(result.kind, SwitchKind::Refused);
  EXPECT_EQ(result.reason, "wayland: the compositor refused the configuration (HEADLESS-2 off)");
  EXPECT_EQ(sway_->Placement("HEADLESS-1"), "1024x768@60000 at 0,0 turned normal scale 1");
  EXPECT_EQ(sway_->Placement("HEADLESS-2"), "800x600@60000 at 1024,0 turned 270 scale 2");
  // The reading still holds what sway kept (HEADLESS-2, first in sway's order, is the
  // output worked on, which a system without a primary marks so).
  Configuration now = display->ReadConfiguration();
  EXPECT_EQ(platform::DescribeLayout(Named(now, "HEADLESS-2")), "HEADLESS-2 800x600 32 bpp at 1024,0 scale 2 90 primary");
}

// A custom mode on the second output keeps its place, turn and scale, from a reading that
// never saw them (sway 1.7 describes the head without them) and from the one that set
// them; the first output stays as it is.
TEST_F(SwayTest, ACustomModeOnTheSecondOutputKeepsItsPlaceAndScale) {
  AddOutput();
  auto r = sway_->Command({"output", "HEADLESS-2", "mode", "--custom", "640x480@60Hz", "pos", "1024", "100",
                           "transform", "180", "scale", "2"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  ASSERT_EQ(sway_->Placement("HEADLESS-2"), "640x480@60000 at 1024,100 turned 180 scale 2") << sway_->LogTail();
  const std::string first = sway_->Placement("HEADLESS-1");
  {
    auto display = Open();
    ASSERT_TRUE(display);
    std::string why;
    ASSERT_TRUE(display->SelectOutput("HEADLESS-2", why)) << why;
    const auto result = display->SwitchCustom(800, 600, 0);
    EXPECT_EQ(result.kind, SwitchKind::Done) << result.reason;
    EXPECT_EQ(sway_->Placement("HEADLESS-2"), "800x600@60000 at 1024,100 turned 180 scale 2");
    EXPECT_EQ(sway_->Placement("HEADLESS-1"), first);
  }
  auto display = Open();
  ASSERT_TRUE(display);
  Configuration from = display->ReadConfiguration();
  Configuration wanted = from;
  platform::OutputInfo& second = Named(wanted, "HEADLESS-2");
  second.enabled = true;
  second.mode = ByHand(1280, 720);
  auto result = platform::ApplyLayout(*display, from, wanted, ApplyHow::Apply);
  EXPECT_EQ(result.kind, SwitchKind::Done) << result.reason;
  EXPECT_EQ(sway_->Placement("HEADLESS-2"), "1280x720@60000 at 1024,100 turned 180 scale 2");
  EXPECT_EQ(sway_->Placement("HEADLESS-1"), first);
  // Then a switch of the first output's mode, on the same reading's display.
  std::string why;
  ASSERT_TRUE(display->SelectOutput("HEADLESS-1", why)) << why;
  result = display->SwitchCustom(800, 600, 0);
  EXPECT_EQ(result.kind, SwitchKind::Done) << result.reason;
  EXPECT_EQ(sway_->Placement("HEADLESS-2"), "1280x720@60000 at 1024,100 turned 180 scale 2");
  EXPECT_EQ(sway_->Placement("HEADLESS-1"), "800x600@60000" + first.substr(first.find(" at ")));
}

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

// korvane-mode watch on sway, with a profile for two outputs, written by hand as the
// manual says (sway 1.7 describes headless outputs as off, with no mode or place, so
// `save` has nothing to keep): HEADLESS-2 at 1920,0, which is not where sway puts an
// output that comes.
class SwayWatchTest : public SwayTest {
 protected:
  void SetUp() override {
    SwayTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The profiles where XDG_CONFIG_HOME says, sway's user's own.
    const std::string config = sway_->Runtime() + "/config";
    const passwd* nobody = getpwnam("nobody");
    const group* nogroup = getgrnam("nogroup");
    ASSERT_TRUE(nobody && nogroup);
    for (const std::string& folder : {config, config + "/korvane"}) {
      ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
      ASSERT_EQ(chown(folder.c_str(), nobody->pw_uid, nogroup->gr_gid), 0);
    }
    const std::string file = config + "/korvane/profiles.toml";
    std::ofstream(file) << kProfiles;
    ASSERT_EQ(chown(file.c_str(), nobody->pw_uid, nogroup->gr_gid), 0);
  }
  void TearDown() override {
    if (watch_ > 0) {
      kill(watch_, SIGKILL);
      waitpid(watch_, nullptr, 0);
    }
  }

  void StartWatch(const std::string& settle) {
    std::string why;
    watch_ = sway_->StartAsUser(KORVANE_MODE_PATH, {"watch", "--settle", settle},
                                {"XDG_CONFIG_HOME=" + sway_->Runtime() + "/config"}, sway_->Folder() + "/watch", why);
    ASSERT_GT(watch_, 0) << why;
  }
  std::string WatchSaid() const { return testsupport::ReadFileText(sway_->Folder() + "/watch"); }
  bool WatchSays(const std::string& line) const { return WatchSaid().find(line + "\n") != std::string::npos; }
  // True once watch holds its stop signals: from then on one ends it cleanly.
  bool HoldsStopSignals() const {
    const std::string status = testsupport::ReadFileText("/proc/" + std::to_string(watch_) + "/status");
    const std::size_t at = status.find("SigBlk:");
    return at != std::string::npos && (std::stoull(status.substr(at + 7), nullptr, 16) >> (SIGTERM - 1) & 1) != 0;
  }
  // Its exit status once it ended; -1 when it is still running at the limit or a signal ended it.
  int WaitForWatchEnd(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(watch_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= deadline) return -1;
      const timespec pause = {0, 10 * 1000 * 1000};  // a poll of the state
      nanosleep(&pause, nullptr);
    }
    watch_ = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  static constexpr const char* kProfiles = R"([[profiles.dock.output]]
connector = "HEADLESS-1"
make = "headless"
model = "headless"
enabled = true
mode = "1024x768@60"
position = [0, 0]

[[profiles.dock.output]]
connector = "HEADLESS-2"
make = "headless"
model = "headless"
enabled = true
mode = "800x600@60"
position = [1920, 0]
)";
  pid_t watch_ = 0;
};

TEST_F(SwayWatchTest, WatchAppliesTheProfileOfTwoOutputsWhenTheSecondOneComes) {
  StartWatch("0.2");
  // Its first look, at one output, found no profile: it waits on sway's events from here.
  ASSERT_TRUE(sway_->WaitUntil([&] { return WatchSays("no profile for the monitors connected"); },
                               std::chrono::seconds(60)))
      << WatchSaid();
  AddOutput();
  EXPECT_TRUE(sway_->WaitUntil([&] { return WatchSays("applied profile 'dock'"); }, std::chrono::seconds(60)))
      << WatchSaid();
  EXPECT_EQ(sway_->Placement("HEADLESS-2"), "800x600@60000 at 1920,0 turned normal scale 1") << WatchSaid();
  kill(watch_, SIGTERM);
  EXPECT_EQ(WaitForWatchEnd(std::chrono::seconds(60)), 0) << WatchSaid();
  EXPECT_TRUE(WatchSays("stopped")) << WatchSaid();
}

// A service manager's stop while watch waits for the monitors to be still after one came:
// it ends cleanly long before its settle of a minute would, with nothing applied.
TEST_F(SwayWatchTest, ASigtermDuringASettleEndsWatchAtOnceWithNothingApplied) {
  StartWatch("60");
  ASSERT_TRUE(sway_->WaitUntil([&] { return HoldsStopSignals(); }, std::chrono::seconds(60))) << WatchSaid();
  AddOutput();
  const std::string placed = sway_->Placement("HEADLESS-2");
  kill(watch_, SIGTERM);
  EXPECT_EQ(WaitForWatchEnd(std::chrono::seconds(30)), 0) << WatchSaid();
  EXPECT_EQ(WatchSaid().find("applied"), std::string::npos) << WatchSaid();
  EXPECT_EQ(sway_->Placement("HEADLESS-2"), placed);
}

}  // namespace
