// The Windows programs under Wine on a real X server, the same tests for x86-64 (wine64)
// and x86 (wine32). Wine's display services speak RandR to a dummy Xorg, so a switch made
// by a Windows program is a real switch, checked here with xrandr, another X client. One
// Wine prefix and one X server serve each architecture's run: a prefix takes long to
// make, and Wine's desktop process stays tied to the X server it first met.
//
// The x86 tests (names with i686) need 32-bit Wine and a kernel that runs 32-bit code,
// which a machine may not offer: there they skip, with the reason.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "classlib/Resources.h"
#include "child_process.h"
#include "mode_witness.h"
#include "outside_screen.h"
#include "test_files.h"
#include "wine_prefix.h"
#include "xorg_server.h"

// After googletest: Xlib defines None and Bool as macros.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include "screen_story.h"

namespace {

using testsupport::AnsweredRun;
using testsupport::ModeSpec;
using testsupport::ProgramRun;
using testsupport::QueryModeList;
using testsupport::QueryScreenMode;
using testsupport::ScreenMode;
using testsupport::WineArch;

const std::vector<ModeSpec> kModes = {{1024, 768, 47}, {800, 600, 53}, {640, 480, 43}};

std::string WindowsProgram(WineArch arch, const std::string& relative) {
  return std::string(KORVANE_WINDOWS_DIR) + "/" + testsupport::WindowsTarget(arch) + "/" + relative;
}

// Why arch's tests cannot run here, as a skip or as a failure; both empty when they can.
// 64-bit Wine comes with the test tools, so its absence is a failure; 32-bit Wine needs a
// kernel that runs 32-bit code and the machine's i386 set-up, so its absence is a skip.
struct NotRunnable {
  std::string skip;
  std::string fail;
};

NotRunnable WhyNotRunnable(WineArch arch) {
  static const std::string why[] = {testsupport::WinePrefix::WhyNotRunnable(WineArch::X86_64),
                                    testsupport::WinePrefix::WhyNotRunnable(WineArch::X86)};
  const std::string& reason = why[arch == WineArch::X86];
  if (reason.empty()) return {};
  if (arch == WineArch::X86_64) return {"", reason};
  return {"32-bit Wine cannot run here: " + reason, ""};
}

// Skips or fails the calling test when arch's programs cannot run here.
#define SKIP_OR_FAIL_UNLESS_RUNNABLE(arch)                  \
  do {                                                      \
    const NotRunnable why_not = WhyNotRunnable(arch);       \
    if (!why_not.skip.empty()) GTEST_SKIP() << why_not.skip; \
    ASSERT_EQ(why_not.fail, "");                            \
  } while (false)

// The name Windows programs under Wine give a Unix file (drive Z: is the root).
std::string WindowsPath(const std::string& unixPath) {
  std::string path = "Z:" + unixPath;
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

// korvane.exe's run as the X server saw it, with how it ended.
struct KorvaneExeRun {
  ProgramRun run;
  std::vector<std::string> story;
};

// What the X server shows, for a Windows program that asks (outside_screen.h).
testsupport::OutsideScreen OutsideView(const std::string& display) {
  const ScreenMode mode = QueryScreenMode(display);
  testsupport::OutsideScreen screen;
  screen.current = {mode.width, mode.height, mode.refresh};
  screen.bitsPerPixel = mode.bitsPerPixel;
  for (const ModeSpec& m : QueryModeList(display)) screen.modes.push_back({m.width, m.height, m.refresh});
  return screen;
}

// The architectures, as the types of the typed suite.
struct X86_64 {
  static constexpr WineArch kArch = WineArch::X86_64;
};
struct X86 {
  static constexpr WineArch kArch = WineArch::X86;
};
struct ArchName {
  template <class Arch>
  static std::string GetName(int) {
    return testsupport::WindowsTarget(Arch::kArch);
  }
};
using Architectures = ::testing::Types<X86_64, X86>;

template <class Arch>
class WindowsUnderWine : public ::testing::Test {
 protected:
  static constexpr WineArch kArch = Arch::kArch;

  static void SetUpTestSuite() {
    const NotRunnable notRunnable = WhyNotRunnable(kArch);
    if (!notRunnable.skip.empty()) {
      skipWhy_ = new std::string(notRunnable.skip);
      return;
    }
    if (!notRunnable.fail.empty()) {
      failWhy_ = new std::string(notRunnable.fail);
      return;
    }
    std::string why;
    server_ = testsupport::XServer::StartDummy(kModes, 24, &why).release();
    if (!server_) {
      skipWhy_ = new std::string("cannot start a dummy Xorg server: " + why);
      return;
    }
    wine_ = testsupport::WinePrefix::Make(server_->DisplayName(), kArch, &why).release();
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

  static std::string Program(const std::string& relative) { return WindowsProgram(kArch, relative); }

  ProgramRun KorvaneModeExe(const std::vector<std::string>& args) {
    std::vector<std::string> program = {Program("korvane-mode.exe")};
    program.insert(program.end(), args.begin(), args.end());
    return wine_->Run(program, Display());
  }
  ProgramRun KorvaneModeLinux(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {KORVANE_MODE_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::RunProgramOnDisplay(argv, Display());
  }

  inline static testsupport::XServer* server_ = nullptr;
  inline static testsupport::WinePrefix* wine_ = nullptr;
  inline static std::string* skipWhy_ = nullptr;
  inline static std::string* failWhy_ = nullptr;
};

TYPED_TEST_SUITE(WindowsUnderWine, Architectures, ArchName);

// A whole GoogleTest program passed: it ran, nothing failed, nothing was skipped.
void ExpectSuitePassed(const ProgramRun& run) {
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("[  PASSED  ]"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("[  FAILED  ]"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("[  SKIPPED ]"), std::string::npos) << run.out;
}

TYPED_TEST(WindowsUnderWine, ComponentSuitesPassAsWindowsPrograms) {
  for (const char* suite : {"tests/test_mode_text.exe", "tests/test_resolution_component.exe"}) {
    SCOPED_TRACE(suite);
    ExpectSuitePassed(this->wine_->Run({this->Program(suite)}, this->Display()));
  }
}

TYPED_TEST(WindowsUnderWine, WindowsDisplaySuitePassesWithItsSwitchesSeenByAnotherClient) {
  std::vector<std::pair<int, int>> seen;
  const AnsweredRun run = this->wine_->RunAnswering(
      {this->Program("tests/test_win32_display.exe")}, this->Display(), testsupport::kOutsideScreenQuestion,
      [&] {
        const testsupport::OutsideScreen screen = OutsideView(this->Display());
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
  EXPECT_EQ(this->Screen(), this->First());
}

TYPED_TEST(WindowsUnderWine, KorvaneModeCurrentAndListReadTheXScreen) {
  ProgramRun run = this->KorvaneModeExe({"current"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "1024x768 32 b\n");
  EXPECT_EQ(run.err, "");

  run = this->KorvaneModeExe({"list"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // Every X mode at the screen's 32 bits, the current one marked; Wine adds lower depths.
  for (const ModeSpec& m : kModes) {
    std::string line =
        std::to_string(m.width) + "x" + std::to_string(m.height) + " 32 b\t" + std::to_string(m.refresh) + ".00";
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

// Outputs are display devices; one chosen by name lists and switches; JSON as on Linux.
TYPED_TEST(WindowsUnderWine, KorvaneModeOutputsByDeviceNameAndJson) {
  ProgramRun run = this->KorvaneModeExe({"outputs", "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  const nlohmann::json outputs = nlohmann::json::parse(run.out);
  std::string primary;
  for (const nlohmann::json& output : outputs.at("outputs")) {
    const std::string name = output.at("name");
    EXPECT_EQ(name.rfind("\\\\.\\DISPLAY", 0), 0u) << name;
    if (output.at("primary") != true) continue;
    primary = name;
    EXPECT_EQ(output.at("enabled"), true);
    EXPECT_EQ(output.at("mode").at("text"), "1024x768 32 b");
    EXPECT_EQ(output.at("mode").at("current"), true);
  }
  ASSERT_FALSE(primary.empty()) << run.out;

  run = this->KorvaneModeExe({"list", "--json", "--output", primary});
  ASSERT_EQ(run.status, 0) << run.err;
  const nlohmann::json listed = nlohmann::json::parse(run.out);
  int current = 0;
  for (const nlohmann::json& mode : listed.at("modes")) current += mode.at("current") == true;
  EXPECT_EQ(current, 1) << run.out;

  run = this->KorvaneModeExe({"current", "--output", "\\\\.\\DISPLAY99"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err.rfind("korvane-mode: no output '\\\\.\\DISPLAY99'; the outputs are: ", 0), 0u) << run.err;

  run = this->KorvaneModeExe({"set", "--output", primary, "--json", "800x600 32 b"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(nlohmann::json::parse(run.out).at("mode").at("width"), 800);
  EXPECT_EQ(this->Screen(), (ScreenMode{800, 600, 53, 32}));
}

TYPED_TEST(WindowsUnderWine, KorvaneModeSetSwitchesTheXServer) {
  ProgramRun run = this->KorvaneModeExe({"set", "800x600 32 b"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "800x600 32 b\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(this->Screen(), (ScreenMode{800, 600, 53, 32}));
  // A later program reads the mode the first one set, and switches back: Wine's own
  // record of the screen follows every switch it made.
  run = this->KorvaneModeExe({"current"});
  EXPECT_EQ(run.out, "800x600 32 b\n");
  run = this->KorvaneModeExe({"set", "1024x768 32 b"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(this->Screen(), this->First());
}

TYPED_TEST(WindowsUnderWine, KorvaneModeSetOfAnUnlistedModeFailsAndLeavesTheServer) {
  const ProgramRun run = this->KorvaneModeExe({"set", "1x1 32 b"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "korvane-mode: Mode inconnu (code -2)\n");
  EXPECT_EQ(this->Screen(), this->First());
}

// What does not depend on the mode list: the same bytes and status as on Linux.
TYPED_TEST(WindowsUnderWine, KorvaneModeAnswersAsOnLinux) {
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
    const ProgramRun windows = this->KorvaneModeExe(command);
    const ProgramRun linux = this->KorvaneModeLinux(command);
    EXPECT_EQ(windows.status, linux.status);
    EXPECT_EQ(windows.out, linux.out);
    EXPECT_EQ(windows.err, linux.err);
  }
}

// The journal korvane-mode.exe keeps in the prefix's %LOCALAPPDATA%\korvane, by its keys.
struct WineJournal {
  std::string text;
  std::string Value(const std::string& key) const {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
      if (line.compare(0, key.size() + 1, key + " ") == 0) return line.substr(key.size() + 1);
    return {};
  }
};

WineJournal ReadWineJournal(const std::string& prefix) {
  std::error_code error;
  for (const auto& user : std::filesystem::directory_iterator(prefix + "/drive_c/users", error)) {
    const std::filesystem::path journal = user.path() / "AppData/Local/korvane/journal";
    if (std::filesystem::exists(journal)) return {testsupport::ReadFileText(journal.string())};
  }
  return {};
}

// Safe switching as a Windows program: the guard is a detached korvane-mode.exe that
// reverts through Wine's display driver, seen by an X client.
TYPED_TEST(WindowsUnderWine, KorvaneModeGuardRevertsUnlessConfirmed) {
  testsupport::ModeWitness witness(this->Display());
  ASSERT_TRUE(witness.Connected());
  ProgramRun run = this->KorvaneModeExe({"set", "--confirm", "2", "800x600 32 b"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "800x600 32 b\n");
  EXPECT_EQ(run.err, "korvane-mode: back to 1024x768 32 b in 2 s unless 'korvane-mode confirm' runs\n");
  EXPECT_EQ(ReadWineJournal(this->wine_->Path()).Value("pending"), "confirm");
  EXPECT_EQ(witness.WaitFor(this->First()), this->First());
  // The guard writes the outcome after the switch shows: wait for that file state too.
  const ProgramRun after = this->KorvaneModeExe({"revert"});
  EXPECT_EQ(after.status, 1);
  EXPECT_EQ(after.err, "korvane-mode: no switch waits for confirmation\n");
  EXPECT_NE(ReadWineJournal(this->wine_->Path()).Value("outcome").find("not confirmed in time: back to 1024x768 32 b"),
            std::string::npos);

  // Confirmed, the mode stays; reverted, it goes back at once.
  ASSERT_EQ(this->KorvaneModeExe({"set", "--confirm", "600", "640x480 32 b"}).status, 0);
  run = this->KorvaneModeExe({"confirm"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadWineJournal(this->wine_->Path()).Value("pending"), "none");
  EXPECT_EQ(this->Screen(), (ScreenMode{640, 480, 43, 32}));
  ASSERT_EQ(this->KorvaneModeExe({"set", "--confirm", "600", "800x600 32 b"}).status, 0);
  run = this->KorvaneModeExe({"revert"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "640x480 32 b\n");
  EXPECT_EQ(this->Screen(), (ScreenMode{640, 480, 43, 32}));
}

TYPED_TEST(WindowsUnderWine, KorvaneModeRestoresAfterTheGuardWasKilled) {
  ASSERT_EQ(this->KorvaneModeExe({"set", "--confirm", "3600", "800x600 32 b"}).status, 0);
  const std::string guard = ReadWineJournal(this->wine_->Path()).Value("guard");
  ASSERT_FALSE(guard.empty());
  const ProgramRun kill = this->wine_->Run({"taskkill", "/F", "/PID", guard.substr(0, guard.find(' '))}, this->Display());
  ASSERT_EQ(kill.status, 0) << kill.out << kill.err;
  EXPECT_EQ(this->Screen(), (ScreenMode{800, 600, 53, 32}));
  const ProgramRun restore = this->KorvaneModeExe({"restore"});
  EXPECT_EQ(restore.status, 0) << restore.err;
  EXPECT_EQ(restore.out, "1024x768 32 b\n");
  EXPECT_EQ(this->Screen(), this->First());
  EXPECT_NE(ReadWineJournal(this->wine_->Path()).Value("outcome").find("restore: back to 1024x768 32 b"),
            std::string::npos);
}

// run starts its program with CreateProcess, shares its standard streams, waits on its
// handle and passes its exit code on, with the mode put back.
TYPED_TEST(WindowsUnderWine, KorvaneModeRunPutsTheModeBack) {
  const std::string self = WindowsPath(this->Program("korvane-mode.exe"));
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string out;
  } cases[] = {
      {"exits 3", {"run", "--mode", "640x480 32 b", "--", "cmd", "/c", "echo hi& exit 3"}, 3, "hi\r\n"},
      {"switches by itself", {"run", "--", self, "set", "800x600 32 b"}, 0, "800x600 32 b\n"},
      {"cannot be found", {"run", "--mode", "640x480 32 b", "--", "Z:\\no-such-program.exe"}, 127, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramRun run = this->KorvaneModeExe(c.args);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(this->Screen(), this->First());
    EXPECT_NE(ReadWineJournal(this->wine_->Path()).Value("outcome").find("run ended: back to 1024x768 32 b"),
              std::string::npos);
  }
}

// korvane.exe as a user starts it: the same story as korvane's on Linux. The zero-size
// taskbar window that Wine maps after the main window is left out of the story.
struct KorvaneExeCase {
  const char* name;
  ScreenMode start;
  std::vector<std::string> story;
  ScreenMode end;
};

const KorvaneExeCase kKorvaneExeCases[] = {
    {"From1024", {1024, 768, 47, 32},
     {"screen 800x600", "create 142,125 472x240", "screen 640x480", "map", "destroy"}, {640, 480, 43, 32}},
    {"From640SwitchesAwayAndBack", {640, 480, 43, 32},
     {"screen 800x600", "create 142,125 472x240", "screen 640x480", "map", "destroy"}, {640, 480, 43, 32}},
};

TYPED_TEST(WindowsUnderWine, KorvaneExeSwitchesThenShowsItsWindowAndExitsZero) {
  for (const KorvaneExeCase& c : kKorvaneExeCases) {
    SCOPED_TRACE(c.name);
    if (c.start != this->Screen()) {
      const auto set = testsupport::RunProgram({"xrandr", "-d", this->Display(), "--output", "DUMMY0", "--mode",
                                                std::to_string(c.start.width) + "x" + std::to_string(c.start.height) +
                                                    "_" + std::to_string(c.start.refresh)});
      ASSERT_EQ(set.status, 0) << set.err;
      ASSERT_EQ(this->Screen(), c.start);
    }
    testsupport::ScreenStory story(this->Display());
    ASSERT_TRUE(story.Connected());
    const ProgramRun run = this->wine_->Run({this->Program("korvane.exe")}, this->Display());
    EXPECT_EQ(run.status, 0) << run.err;
    // Created on the root, not in a frame: a window manager would have reparented it.
    const std::vector<std::string> seen = story.Story();
    EXPECT_EQ(seen, c.story);
    std::string told;
    for (const std::string& event : seen) told += (told.empty() ? "" : ", ") + event;
    std::printf("%s korvane.exe from %dx%d, as another X client saw it: %s; exit status %d\n",
                testsupport::WindowsTarget(this->kArch), c.start.width, c.start.height, told.c_str(), run.status);
    EXPECT_EQ(this->Screen(), c.end);
  }
}

// Each mode list needs a server of its own, and Wine's desktop a prefix of its own there.
struct MissingModesCase {
  const char* name;
  std::vector<ModeSpec> modes;  // the first is the mode at start
  std::vector<std::string> story;
  ScreenMode end;
};

const MissingModesCase kMissingModesCases[] = {
    {"No800", {{1024, 768, 47}, {640, 480, 43}},
     {"create 142,125 472x240", "screen 640x480", "map", "destroy"}, {640, 480, 43, 32}},
    {"No640EndsAt800", {{1024, 768, 47}, {800, 600, 53}},
     {"screen 800x600", "create 142,125 472x240", "map", "destroy"}, {800, 600, 53, 32}},
    {"NeitherListed", {{1024, 768, 47}, {1152, 864, 44}},
     {"create 142,125 472x240", "map", "destroy"}, {1024, 768, 47, 32}},
};

const WineArch kArchitectures[] = {WineArch::X86_64, WineArch::X86};

// "x86_64_NAME", "i686_NAME": a case's test name for an architecture.
template <class Case>
std::string ArchCaseName(const ::testing::TestParamInfo<std::tuple<WineArch, Case>>& info) {
  return std::string(testsupport::WindowsTarget(std::get<0>(info.param))) + "_" + std::get<1>(info.param).name;
}

class KorvaneExeWithModesMissing : public ::testing::TestWithParam<std::tuple<WineArch, MissingModesCase>> {};

TEST_P(KorvaneExeWithModesMissing, FailsSilentlyAndExitsZero) {
  const auto& [arch, c] = GetParam();
  SKIP_OR_FAIL_UNLESS_RUNNABLE(arch);
  std::string why;
  const auto server = testsupport::XServer::StartDummy(c.modes, 24, &why);
  if (!server) GTEST_SKIP() << "cannot start a dummy Xorg server: " << why;
  const auto wine = testsupport::WinePrefix::Make(server->DisplayName(), arch, &why);
  ASSERT_TRUE(wine) << "cannot make a Wine prefix: " << why;
  testsupport::ScreenStory story(server->DisplayName());
  ASSERT_TRUE(story.Connected());
  const ProgramRun run = wine->Run({WindowsProgram(arch, "korvane.exe")}, server->DisplayName());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(story.Story(), c.story);
  EXPECT_EQ(QueryScreenMode(server->DisplayName()), c.end);
}

INSTANTIATE_TEST_SUITE_P(DummyXorg, KorvaneExeWithModesMissing,
                         ::testing::Combine(::testing::ValuesIn(kArchitectures), ::testing::ValuesIn(kMissingModesCases)),
                         ArchCaseName<MissingModesCase>);

// ---------------------------------------------------------------------------------------
// The whole configuration, on a dummy Xorg with two outputs side by side: DUMMY1 is given
// a mode and placed right of DUMMY0 before Wine first meets the server (Wine's desktop
// reads the outputs when it starts). The Windows suite applies each layout and asks here
// what xrandr shows.

// The time of the server's last change of its outputs' configuration: it moves with
// every CRTC set, a change undone included. 0 when the server cannot be asked.
unsigned long LastConfigurationTime(const std::string& display) {
  ::Display* dpy = XOpenDisplay(display.c_str());
  if (!dpy) return 0;
  unsigned long time = 0;
  if (XRRScreenResources* resources = XRRGetScreenResourcesCurrent(dpy, DefaultRootWindow(dpy))) {
    time = resources->timestamp;
    XRRFreeScreenResources(resources);
  }
  XCloseDisplay(dpy);
  return time;
}

// "DUMMY0 1024x768+0+0 primary;DUMMY1 off": the first two outputs as xrandr lists them.
std::string XrandrLayout(const std::string& display) {
  const ProgramRun run = testsupport::RunProgram({"xrandr", "-d", display});
  std::string layout;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    for (const char* name : {"DUMMY0 ", "DUMMY1 "}) {
      if (!line.starts_with(name)) continue;
      std::istringstream words(line.substr(std::strlen(name)));
      std::string connected, word, geometry, primary;
      words >> connected;
      while (words >> word) {
        if (word == "primary") primary = " primary";
        else if (geometry.empty() && word.find('+') != std::string::npos && word.find('x') != std::string::npos)
          geometry = word;
      }
      if (!layout.empty()) layout += ';';
      layout += std::string(name) + (geometry.empty() ? "off" : geometry) + primary;
    }
  }
  return layout;
}

class TwoOutputsUnderWine : public ::testing::TestWithParam<WineArch> {};

TEST_P(TwoOutputsUnderWine, LayoutSuitePassesWithEachLayoutSeenByXrandr) {
  const WineArch arch = GetParam();
  SKIP_OR_FAIL_UNLESS_RUNNABLE(arch);
  std::string why;
  const auto server = testsupport::XServer::StartDummy(kModes, 24, &why);
  if (!server) GTEST_SKIP() << "cannot start a dummy Xorg server: " << why;
  const std::string display = server->DisplayName();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--addmode", "DUMMY1", "800x600_53"},
        std::vector<std::string>{"--output", "DUMMY1", "--mode", "800x600_53", "--right-of", "DUMMY0"}}) {
    std::vector<std::string> argv = {"xrandr", "-d", display};
    argv.insert(argv.end(), args.begin(), args.end());
    const ProgramRun run = testsupport::RunProgram(argv);
    ASSERT_EQ(run.status, 0) << run.err;
  }
  ASSERT_EQ(XrandrLayout(display), "DUMMY0 1024x768+0+0 primary;DUMMY1 800x600+1024+0");
  const auto wine = testsupport::WinePrefix::Make(display, arch, &why);
  ASSERT_TRUE(wine) << "cannot make a Wine prefix: " << why;
  std::vector<std::string> seen;
  const AnsweredRun run = wine->RunAnswering(
      {WindowsProgram(arch, "tests/test_win32_layout.exe")}, display, "@@korvane-outside-layout?",
      [&] {
        seen.push_back(XrandrLayout(display));
        return seen.back() + "|" + std::to_string(LastConfigurationTime(display)) + "\n";
      },
      {std::string(testsupport::kOutsideScreenVariable) + "=stdio"});
  ExpectSuitePassed(run);
  // The layouts the suite made were on the X server while it asked.
  const std::set<std::string> layouts(seen.begin(), seen.end());
  EXPECT_TRUE(layouts.contains("DUMMY0 1024x768+0+0 primary;DUMMY1 off")) << run.out;
  EXPECT_TRUE(layouts.contains("DUMMY0 1024x768+0+600 primary;DUMMY1 800x600+0+0")) << run.out;
  EXPECT_EQ(XrandrLayout(display), "DUMMY0 1024x768+0+0 primary;DUMMY1 800x600+1024+0");
}

INSTANTIATE_TEST_SUITE_P(DummyXorg, TwoOutputsUnderWine, ::testing::ValuesIn(kArchitectures),
                         [](const ::testing::TestParamInfo<WineArch>& info) {
                           return std::string(testsupport::WindowsTarget(info.param));
                         });

// ---------------------------------------------------------------------------------------
// The title picture and the resources, through a test build of the main window that
// paints and waits (korvane_window_probe.exe), read back from an Xvfb screen.

constexpr int kClientWidth = 472, kClientHeight = 240;

// The title picture as djpeg decodes it with these options, its top left part that the
// window shows; empty when djpeg fails.
testsupport::Picture Djpeg(const std::vector<std::string>& options) {
  const testsupport::TemporaryFolder folder;
  const std::string file = folder.Path() + "/title.jpg";
  const auto& title = testsupport::TitlePicture();
  if (FILE* out = std::fopen(file.c_str(), "wb")) {
    std::fwrite(title.data(), 1, title.size(), out);
    std::fclose(out);
  }
  std::vector<std::string> argv = {"djpeg"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(file);
  const ProgramRun run = testsupport::RunProgram(argv);
  int width = 0, height = 0, maxval = 0, consumed = 0;
  if (run.status != 0 || std::sscanf(run.out.c_str(), "P6 %d %d %d%n", &width, &height, &maxval, &consumed) != 3 ||
      maxval != 255 || width < kClientWidth || height < kClientHeight)
    return {};
  const auto* pixels = reinterpret_cast<const std::uint8_t*>(run.out.data()) + consumed + 1;
  testsupport::Picture picture{kClientWidth, kClientHeight, {}};
  for (int y = 0; y < kClientHeight; ++y)
    for (int x = 0; x < kClientWidth; ++x) {
      const std::uint8_t* p = pixels + (static_cast<std::size_t>(y) * width + x) * 3;
      picture.pixels.push_back({p[0], p[1], p[2]});
    }
  return picture;
}

// The first shown child of the root at the window's place and size; 0 when none.
Window FindMainWindow(Display* dpy) {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  Window found = 0;
  if (!XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &count)) return 0;
  for (unsigned i = 0; i < count && !found; ++i) {
    XWindowAttributes a;
    if (XGetWindowAttributes(dpy, children[i], &a) && a.map_state == IsViewable && a.x == 142 && a.y == 125 &&
        a.width == kClientWidth && a.height == kClientHeight)
      found = children[i];
  }
  if (children) XFree(children);
  return found;
}

int Mismatches(const testsupport::Picture& shot, const testsupport::Picture& expected) {
  if (shot.pixels.size() != expected.pixels.size()) return -1;
  int count = 0;
  for (std::size_t i = 0; i < shot.pixels.size(); ++i) count += !(shot.pixels[i] == expected.pixels[i]);
  return count;
}

// The window's pixels once they equal expected: Wine hands a paint to the X server from
// its own connection, so this client may look before the pixels arrived. Gives up (and
// returns the last mismatch count) at a generous hang guard.
int MismatchesOnceSettled(testsupport::XObserver& x, const testsupport::Picture& expected, Window* window) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int mismatches = -1;
  do {
    *window = FindMainWindow(x.dpy());
    if (*window) mismatches = Mismatches(x.Screenshot(*window, kClientWidth, kClientHeight), expected);
  } while (mismatches != 0 && std::chrono::steady_clock::now() < end);
  return mismatches;
}

// "ff0102" for two bytes and so on.
std::string Hex(std::span<const std::uint8_t> bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t b : bytes) {
    text.push_back(digits[b >> 4]);
    text.push_back(digits[b & 15]);
  }
  return text;
}

// What follows "NAME " on its own line of the probe's output.
std::string Line(const std::string& out, const std::string& name) {
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with(name + " ")) return line.substr(name.size() + 1);
  return "<no " + name + " line>";
}

// The same pixels as text, as the probe prints them.
std::string Hex(const testsupport::Picture& picture) {
  std::string text;
  char pixel[7];
  for (const platform::RGBColor& c : picture.pixels) {
    std::snprintf(pixel, sizeof pixel, "%02x%02x%02x", c.r, c.g, c.b);
    text += pixel;
  }
  return text;
}

struct PictureScreenCase {
  const char* name;
  int depth;
  std::vector<std::string> djpegOptions;
};

const PictureScreenCase kPictureScreens[] = {
    {"TrueColor24", 24, {"-dct", "float"}},
    // 236 colours, two passes, Floyd-Steinberg: as the picture quantises on an 8-bit screen.
    {"PseudoColor8", 8, {"-dct", "float", "-colors", "236", "-dither", "fs"}},
};

class TitlePictureUnderWine : public ::testing::TestWithParam<std::tuple<WineArch, PictureScreenCase>> {};

// At 24 bits the X server shows the picture as djpeg decodes it, after both paints; the
// resources of korvane.exe are checked in the same run. At 8 bits Wine's screen maps
// every colour to a fixed colour table of its own, whatever palette a program realises,
// so there the decoded picture is checked in the program, and the screen is not.
TEST_P(TitlePictureUnderWine, ShowsTheDecodedPictureDecodedOnce) {
  const auto& [arch, c] = GetParam();
  SKIP_OR_FAIL_UNLESS_RUNNABLE(arch);
  const bool palette = c.depth <= 8;
  const testsupport::Picture expected = Djpeg(c.djpegOptions);
  ASSERT_EQ(expected.pixels.size(), static_cast<std::size_t>(kClientWidth * kClientHeight))
      << "djpeg failed (is libjpeg-turbo-progs installed?)";
  std::string why;
  const auto server = testsupport::XServer::StartXvfb(1024, 768, c.depth, &why);
  if (!server) GTEST_SKIP() << "cannot start Xvfb at depth " << c.depth << ": " << why;
  const auto wine = testsupport::WinePrefix::Make(server->DisplayName(), arch, &why);
  ASSERT_TRUE(wine) << "cannot make a Wine prefix: " << why;
  testsupport::XObserver x(server->DisplayName());
  ASSERT_NE(x.dpy(), nullptr);

  std::vector<std::string> probe = {WindowsProgram(arch, "tests/korvane_window_probe.exe")};
  if (palette)
    probe.push_back("--decoded");
  else
    probe.push_back(WindowsPath(WindowsProgram(arch, "korvane.exe")));
  std::vector<int> mismatches;
  Window window = 0;
  int questions = 0;
  const testsupport::AnsweredRun run = wine->RunAnswering(probe, server->DisplayName(), "painted?\n", [&] {
    if (palette)
      window = FindMainWindow(x.dpy());
    else
      mismatches.push_back(MismatchesOnceSettled(x, expected, &window));
    return std::string(++questions < 2 ? "again\n" : "done\n");
  });
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.questions, 2);
  EXPECT_NE(window, 0u) << "no window of 472 x 240 at (142, 125) was shown";
  // The second paint drew the kept image without decoding again.
  EXPECT_EQ(run.out.find("decodes 2"), std::string::npos) << run.out.substr(0, 2000);
  EXPECT_NE(run.out.find("decodes 1\n"), std::string::npos) << run.out.substr(0, 2000);
  if (palette) {
    const std::string decoded = Line(run.out, "decoded");
    EXPECT_EQ(decoded.substr(0, 6), "8 236 ") << decoded.substr(0, 40);
    EXPECT_TRUE(decoded.substr(decoded.find(' ', 2) + 1) == Hex(expected))
        << "the 8-bit picture differs from djpeg's";
    GTEST_SKIP() << "checked in the program only: Wine's 8-bit screen shows its own fixed colours, not the "
                    "realised palette, so the X server's pixels cannot equal the picture's";
  }
  // Both paints showed the picture.
  EXPECT_EQ(mismatches, (std::vector<int>{0, 0}));

  // The resources of korvane.exe itself, read through the system's resource calls: the
  // layout that the Linux build compiles, and the icon the Linux build carries.
  const auto layout = vcl::FindResource("TFORM1");
  ASSERT_TRUE(layout);
  EXPECT_EQ(Line(run.out, "TFORM1"), Hex(*layout));
  const auto icon = vcl::FindResource("MAINICON");
  ASSERT_TRUE(icon && icon->size() > 8);
  std::string argb = "32 32 ";
  for (std::size_t i = 8; i + 3 < icon->size(); i += 4) {
    const std::uint32_t pixel = (*icon)[i] | ((*icon)[i + 1] << 8) | ((*icon)[i + 2] << 16) |
                                (static_cast<std::uint32_t>((*icon)[i + 3]) << 24);
    // Windows keeps full transparency in the mask; partial alpha does not occur here.
    char text[9];
    std::snprintf(text, sizeof text, "%08x", (pixel >> 24) == 0 ? 0u : (0xFF000000u | (pixel & 0xFFFFFF)));
    argb += text;
  }
  EXPECT_EQ(Line(run.out, "MAINICON"), argb);
}

INSTANTIATE_TEST_SUITE_P(Xvfb, TitlePictureUnderWine,
                         ::testing::Combine(::testing::ValuesIn(kArchitectures), ::testing::ValuesIn(kPictureScreens)),
                         ArchCaseName<PictureScreenCase>);

}  // namespace
