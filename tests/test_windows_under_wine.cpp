// The x86-64 Windows programs under Wine on a real X server. Wine's display services
// speak RandR to a dummy Xorg, so a switch made by a Windows program is a real switch,
// checked here with xrandr, another X client. One Wine prefix and one X server serve the
// whole run: a prefix takes long to make, and Wine's desktop process stays tied to the
// X server it first met.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "child_process.h"
#include "outside_screen.h"
#include "wine_prefix.h"
#include "xorg_server.h"

namespace {

using testsupport::AnsweredRun;
using testsupport::ModeSpec;
using testsupport::ProgramRun;
using testsupport::QueryModeList;
using testsupport::QueryScreenMode;
using testsupport::ScreenMode;

const std::vector<ModeSpec> kModes = {{1024, 768, 47}, {800, 600, 53}, {640, 480, 43}};

std::string WindowsProgram(const std::string& relative) {
  return std::string(KORVANE_WINDOWS_DIR) + "/x86_64/" + relative;
}

// What the X server shows, for a Windows program that asks (outside_screen.h).
testsupport::OutsideScreen OutsideView(const std::string& display) {
  const ScreenMode mode = QueryScreenMode(display);
  testsupport::OutsideScreen screen;
  screen.current = {mode.width, mode.height, mode.refresh};
  screen.bitsPerPixel = mode.bitsPerPixel;
  for (const ModeSpec& m : QueryModeList(display)) screen.modes.push_back({m.width, m.height, m.refresh});
  return screen;
}

class WindowsUnderWine : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string why;
    server_ = testsupport::XServer::StartDummy(kModes, 24, &why).release();
    if (!server_) {
      skipWhy_ = new std::string("cannot start a dummy Xorg server: " + why);
      return;
    }
    wine_ = testsupport::WinePrefix::Make(server_->DisplayName(), &why).release();
    if (!wine_) failWhy_ = new std::string("cannot make a Wine prefix: " + why);
  }
  // Wine first: its processes hold connections to the server.
  static void TearDownTestSuite() {
    delete wine_;
    wine_ = nullptr;
    delete server_;
    server_ = nullptr;
    delete skipWhy_;
    skipWhy_ = nullptr;
    delete failWhy_;
    failWhy_ = nullptr;
  }

  void SetUp() override {
    if (skipWhy_) GTEST_SKIP() << *skipWhy_;
    ASSERT_EQ(failWhy_, nullptr) << *failWhy_;
    // Each test starts in the server's first mode, whatever the one before left.
    if (Screen() != First()) {
      const auto run = testsupport::RunProgram({"xrandr", "-d", Display(), "--output", "DUMMY0", "--mode",
                                                "1024x768_47"});
      ASSERT_EQ(run.status, 0) << run.err;
    }
    ASSERT_EQ(Screen(), First());
  }

  static std::string Display() { return server_->DisplayName(); }
  static ScreenMode Screen() { return QueryScreenMode(Display()); }
  static ScreenMode First() { return {1024, 768, 47, 32}; }

  ProgramRun KorvaneModeExe(const std::vector<std::string>& args) {
    std::vector<std::string> program = {WindowsProgram("korvane-mode.exe")};
    program.insert(program.end(), args.begin(), args.end());
    return wine_->Run(program, Display());
  }
  ProgramRun KorvaneModeLinux(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {KORVANE_MODE_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::RunProgramOnDisplay(argv, Display());
  }

  static testsupport::XServer* server_;
  static testsupport::WinePrefix* wine_;
  static std::string* skipWhy_;
  static std::string* failWhy_;
};

testsupport::XServer* WindowsUnderWine::server_ = nullptr;
testsupport::WinePrefix* WindowsUnderWine::wine_ = nullptr;
std::string* WindowsUnderWine::skipWhy_ = nullptr;
std::string* WindowsUnderWine::failWhy_ = nullptr;

// A whole GoogleTest program passed: it ran, nothing failed, nothing was skipped.
void ExpectSuitePassed(const ProgramRun& run) {
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("[  PASSED  ]"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("[  FAILED  ]"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("[  SKIPPED ]"), std::string::npos) << run.out;
}

TEST_F(WindowsUnderWine, ComponentSuitesPassAsWindowsPrograms) {
  for (const char* suite : {"tests/test_mode_text.exe", "tests/test_resolution_component.exe"}) {
    SCOPED_TRACE(suite);
    ExpectSuitePassed(wine_->Run({WindowsProgram(suite)}, Display()));
  }
}

TEST_F(WindowsUnderWine, WindowsDisplaySuitePassesWithItsSwitchesSeenByAnotherClient) {
  std::vector<std::pair<int, int>> seen;
  const AnsweredRun run = wine_->RunAnswering(
      {WindowsProgram("tests/test_win32_display.exe")}, Display(), testsupport::kOutsideScreenQuestion,
      [&] {
        const testsupport::OutsideScreen screen = OutsideView(Display());
        seen.emplace_back(screen.current.width, screen.current.height);
        return testsupport::FormatOutsideScreen(screen);
      },
      {std::string(testsupport::kOutsideScreenVariable) + "=stdio"});
  ExpectSuitePassed(run);
  // The suite's switches were on the X server while it asked.
  const std::set<std::pair<int, int>> sizes(seen.begin(), seen.end());
  EXPECT_TRUE(sizes.contains({800, 600})) << run.out;
  EXPECT_TRUE(sizes.contains({640, 480})) << run.out;
  EXPECT_EQ(run.questions, static_cast<int>(seen.size()));
  EXPECT_EQ(Screen(), First());
}

TEST_F(WindowsUnderWine, KorvaneModeCurrentAndListReadTheXScreen) {
  ProgramRun run = KorvaneModeExe({"current"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "1024x768 32 b\n");
  EXPECT_EQ(run.err, "");

  run = KorvaneModeExe({"list"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // Every X mode at the screen's 32 bits, the current one marked; Wine adds lower depths.
  for (const ModeSpec& m : kModes) {
    std::string line = std::to_string(m.width) + "x" + std::to_string(m.height) + " 32 b\t" + std::to_string(m.refresh);
    if (m.width == 1024) line += "\t*";
    EXPECT_NE(run.out.find(line + "\n"), std::string::npos) << line << " missing from:\n" << run.out;
  }
  std::istringstream lines(run.out);
  int marked = 0;
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    marked += line.ends_with("\t*");
    bool listed = false;
    for (const ModeSpec& m : kModes)
      listed = listed || line.starts_with(std::to_string(m.width) + "x" + std::to_string(m.height) + " ");
    EXPECT_TRUE(listed) << line;
  }
  EXPECT_EQ(marked, 1);
  EXPECT_GT(count, static_cast<int>(kModes.size()));
}

TEST_F(WindowsUnderWine, KorvaneModeSetSwitchesTheXServer) {
  ProgramRun run = KorvaneModeExe({"set", "800x600 32 b"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "800x600 32 b\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(Screen(), (ScreenMode{800, 600, 53, 32}));
  // A later program reads the mode the first one set, and switches back: Wine's own
  // record of the screen follows every switch it made.
  run = KorvaneModeExe({"current"});
  EXPECT_EQ(run.out, "800x600 32 b\n");
  run = KorvaneModeExe({"set", "1024x768 32 b"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Screen(), First());
}

TEST_F(WindowsUnderWine, KorvaneModeSetOfAnUnlistedModeFailsAndLeavesTheServer) {
  const ProgramRun run = KorvaneModeExe({"set", "1x1 32 b"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "korvane-mode: Mode inconnu (code -2)\n");
  EXPECT_EQ(Screen(), First());
}

// What does not depend on the mode list: the same bytes and status as on Linux.
TEST_F(WindowsUnderWine, KorvaneModeAnswersAsOnLinux) {
  const std::vector<std::vector<std::string>> commands = {
      {"parse", "800x600 32 b"},
      {"parse", " 0800 x $258  32  bits"},
      {"parse", "800X600 32 b"},
      // UTF-8 arguments come back in the message as they were. "\xC3\x83\xC2\xA9" (A tilde, copyright)
      // would read as one e acute if taken in the ANSI code page and then as UTF-8.
      {"parse", "800x600 3\xC3\xA9 b"},
      {"parse", "800x600 3\xC3\x83\xC2\xA9 b"},
      {"set", "640x480 32 b", "again"},
      {"frobnicate"},
      {"--version"},
      {"--help"},
  };
  for (const auto& command : commands) {
    SCOPED_TRACE(command[0] + (command.size() > 1 ? " " + command[1] : ""));
    const ProgramRun windows = KorvaneModeExe(command);
    const ProgramRun linux = KorvaneModeLinux(command);
    EXPECT_EQ(windows.status, linux.status);
    EXPECT_EQ(windows.out, linux.out);
    EXPECT_EQ(windows.err, linux.err);
  }
}

}  // namespace
